#pragma once
// A plain function and two stored arguments, called on the main thread. Each argument is a pair
// (stored type S, parameter type P): the constructor copies into S, Run() passes S as P
// (class types as const reference, integers and pointers by value).
//   new MainThreadTask2<CRefPtr<CCurlBase>, const CRefPtr<CCurlBase>&, int32_t, int32_t>(fn, t, 1)

#include "commonlib/thread/MainThreadTaskBase.h"

template <class S1, class P1, class S2, class P2>
class MainThreadTask2 : public MainThreadTaskBase {
 public:
  using Function = void (*)(P1, P2);
  MainThreadTask2(Function function, P1 a1, P2 a2) : m_function(function), m_a1(a1), m_a2(a2) {}
  void Run() override { m_function(m_a1, m_a2); }

 private:
  Function m_function;
  S1 m_a1;
  S2 m_a2;
};
