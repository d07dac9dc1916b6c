#pragma once
// A named lock that marks the one running instance. The kernel releases it when the holding
// process ends, however it ends. Two locks of the same name also exclude each other inside one
// process.

#include <cstdint>
#include <string>

namespace platform {

class SingleInstance {
 public:
  // Tries to take the lock. Afterwards Error() is 0 when it is held, kErrorAlreadyExists when
  // another holder has it, or another code when the lock could not be made at all.
  explicit SingleInstance(const std::wstring& name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool Held() const { return m_fd >= 0; }
  uint32_t Error() const { return m_error; }
  // Releases the lock early; the destructor does the same.
  void Release();

 private:
  int m_fd = -1;
  uint32_t m_error = 0;
};

}  // namespace platform
