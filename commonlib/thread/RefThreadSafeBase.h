#pragma once
// Intrusive, atomic reference count for objects that cross threads. Mixed into a class T with a
// virtual destructor; a fresh object has count 0 and is adopted by the first CRefPtr.

#include <atomic>
#include <cstdint>

template <class T>
class CRefThreadSafeBase {
 public:
  CRefThreadSafeBase() = default;
  // A copy is a new object: it starts unowned.
  CRefThreadSafeBase(const CRefThreadSafeBase&) : m_count(0) {}
  CRefThreadSafeBase& operator=(const CRefThreadSafeBase&) { return *this; }

  void AddRef() const { m_count.fetch_add(1, std::memory_order_relaxed); }

  void Release() const {
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete static_cast<const T*>(this);
    }
  }

  int32_t RefCount() const { return m_count.load(std::memory_order_relaxed); }

 protected:
  ~CRefThreadSafeBase() = default;

 private:
  mutable std::atomic<int32_t> m_count{0};
};
