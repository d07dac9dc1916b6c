#pragma once
// Holder of one reference to an intrusively counted object (see CRefThreadSafeBase). The holder
// whose release brings the count to 0 deletes the object.

#include <cstddef>
#include <utility>

template <class T>
class CRefPtr {
 public:
  CRefPtr() = default;
  CRefPtr(std::nullptr_t) {}
  CRefPtr(T* object) : m_p(object) { AddRefIf(m_p); }
  CRefPtr(const CRefPtr& other) : m_p(other.m_p) { AddRefIf(m_p); }
  CRefPtr(CRefPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  template <class U>
  CRefPtr(const CRefPtr<U>& other) : m_p(other.get()) { AddRefIf(m_p); }
  ~CRefPtr() { ReleaseIf(m_p); }

  // The new target gains its reference before the old one loses it, so self-assignment and
  // assignment of an object owned only through the old target are safe.
  CRefPtr& operator=(const CRefPtr& other) { return Assign(other.m_p); }
  CRefPtr& operator=(T* object) { return Assign(object); }
  CRefPtr& operator=(CRefPtr&& other) noexcept {
    T* old = std::exchange(m_p, std::exchange(other.m_p, nullptr));
    ReleaseIf(old);
    return *this;
  }

  void reset() { Assign(nullptr); }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }

  friend bool operator==(const CRefPtr& a, const CRefPtr& b) { return a.m_p == b.m_p; }
  friend bool operator==(const CRefPtr& a, std::nullptr_t) { return a.m_p == nullptr; }

 private:
  static void AddRefIf(T* p) {
    if (p) p->AddRef();
  }
  static void ReleaseIf(T* p) {
    if (p) p->Release();
  }
  CRefPtr& Assign(T* object) {
    AddRefIf(object);
    T* old = std::exchange(m_p, object);
    ReleaseIf(old);
    return *this;
  }

  T* m_p = nullptr;
};
