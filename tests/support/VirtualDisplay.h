#pragma once
// An Xvfb server of the test's own: started on a display number the server picks itself (free
// at that moment), ended by its process id. Tests that show windows set DISPLAY from Name().

#include <string>

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Starts the server and waits until it accepts clients; false (with the reason in Error())
  // when Xvfb is missing or does not come up.
  bool Start();
  void Stop();
  // ":N" once started.
  const std::string& Name() const { return m_name; }
  const std::string& Error() const { return m_error; }

 private:
  int m_pid = -1;
  std::string m_name;
  std::string m_error;
};
