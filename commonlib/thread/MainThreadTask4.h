#pragma once
// A plain function and four stored arguments, called on the main thread; see MainThreadTask2.

#include "commonlib/thread/MainThreadTaskBase.h"

template <class S1, class P1, class S2, class P2, class S3, class P3, class S4, class P4>
class MainThreadTask4 : public MainThreadTaskBase {
 public:
  using Function = void (*)(P1, P2, P3, P4);
  MainThreadTask4(Function function, P1 a1, P2 a2, P3 a3, P4 a4)
      : m_function(function), m_a1(a1), m_a2(a2), m_a3(a3), m_a4(a4) {}
  void Run() override { m_function(m_a1, m_a2, m_a3, m_a4); }

 private:
  Function m_function;
  S1 m_a1;
  S2 m_a2;
  S3 m_a3;
  S4 m_a4;
};
