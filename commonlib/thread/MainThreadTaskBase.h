#pragma once
// A unit of work posted to the main thread (see MainThreadTasks.h). Created on any thread,
// run and released on the main thread.

#include "commonlib/thread/RefThreadSafeBase.h"

class MainThreadTaskBase : public CRefThreadSafeBase<MainThreadTaskBase> {
 public:
  virtual void Run() = 0;
  virtual ~MainThreadTaskBase() = default;
};
