/*
 * Hands a tool task's code, user, host and result to the main thread as a posted task that calls
 * the task's callback there.
 */
#include "commonlib/logger/NetToolTask.h"

#include "commonlib/thread/MainThreadTasks.h"

namespace {
using ResultTask = MainThreadTask4<int32_t, int32_t, void*, void*, std::string, const std::string&,
                                   std::string, const std::string&>;
}  // namespace

void PostToolResult(const CNetToolTask& task, int32_t code, const std::string& result) {
  // The stop flag is checked only at posting time.
  if (task.StopRequested() || !task.GetCallback()) return;
  CRefPtr<MainThreadTaskBase> posted(new ResultTask(task.GetCallback(), code, task.User(), task.Host(), result));
  PostMainThreadTask(posted);
}
