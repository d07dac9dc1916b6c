#pragma once
// Where a finished download's statistics report goes. The uploader sits above the engine, so the
// engine only hands the report to whatever was connected here (nothing: the report is dropped).
// Main thread only.

#include <functional>

class ProtoValue;

using TaskReportSink = std::function<void(const ProtoValue& report)>;

// Replaces the connected sink; an empty one disconnects.
void SetTaskReportSink(TaskReportSink sink);
void HandOffTaskReport(const ProtoValue& report);
