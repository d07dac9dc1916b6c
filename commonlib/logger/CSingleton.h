#pragma once
// The one instance of a class, created on first use (thread-safe) and destroyed at program exit
// in reverse order of creation. A class may give its own Instance() by an explicit
// specialisation, declared right after the class.

template <class T>
class CSingleton {
 public:
  static T& Instance() {
    static T instance;
    return instance;
  }

 protected:
  CSingleton() = default;
  ~CSingleton() = default;
};
