/*
 * Holds one sink in a function-local static; HandOffTaskReport does nothing while it is empty.
 */
#include "commonlib/TaskReportSink.h"

namespace {

TaskReportSink& Sink() {
  static TaskReportSink sink;
  return sink;
}

}  // namespace

void SetTaskReportSink(TaskReportSink sink) { Sink() = std::move(sink); }

void HandOffTaskReport(const ProtoValue& report) {
  if (Sink()) Sink()(report);
}
