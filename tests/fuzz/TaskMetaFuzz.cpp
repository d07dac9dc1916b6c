// Fuzz target for loading a task's resume file: the bytes are the file beside the temporary
// download file, read by the task the way a restarted run reads it. Properties: the file loads
// only when its bytes decode; the task takes it only when it describes this very file, and then
// every restored gap lies inside the file, in order and apart; a loaded value saves and loads
// back the same.

#include <cstdint>
#include <fstream>
#include <string>

#include "commonlib/DownloadTask.h"
#include "commonlib/FileRange.h"
#include "commonlib/TaskMetaFile.h"
#include "commonlib/core/ProtoValueBinary.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr char kName[] = "TaskMeta";
// The task of the committed corpus: a 1 MiB file and its digest as the full name.
constexpr int64_t kFileSize = 1048576;
constexpr wchar_t kFullName[] = L"3b5d3c7d207e37dceeedd301e35e2e58";

CDownloadTask& Task() {
  static CDownloadTask* task =
      new CDownloadTask(L"http://dl.kavro.test/kvinstaller.exe", L"", L"", 0,
                        fuzzsupport::Scratch::Get().WindowsFile(L"kvinstaller.exe"), kFullName, kFileSize, "");
  return *task;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fuzzsupport::Broken(kName, "cannot write the resume file");
}

void CheckGaps(const RangeList& gaps) {
  int64_t previousEnd = -2;
  for (const FileRange& gap : gaps) {
    if (gap.start < 0 || gap.start > gap.end || gap.end >= kFileSize) fuzzsupport::Broken(kName, "gap outside the file");
    if (gap.start <= previousEnd + 1) fuzzsupport::Broken(kName, "gaps overlap, touch or are out of order");
    previousEnd = gap.end;
  }
}

// Values compare by their encoding: a NaN real equals itself there.
std::string Encoded(const ProtoValue& value) {
  std::string bytes;
  EncodeProtoValue(value, bytes);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = fuzzsupport::Bytes(data, size);
  CDownloadTask& task = Task();
  std::string metaHost;
  if (!platform::ToHostPath(task.GetMetaPath(), metaHost)) fuzzsupport::Broken(kName, "no host path");
  WriteFile(metaHost, bytes);

  ProtoValue decoded;
  const bool decodes = !bytes.empty() && DecodeProtoValue(bytes, decoded);

  const bool taken = task.LoadMeta();
  if (taken) {
    if (!decodes) fuzzsupport::Broken(kName, "the task took a file that does not decode");
    if (decoded.get(L"fs").type() != ProtoValue::Integer || decoded.get(L"fs").integer() != kFileSize ||
        decoded.get(L"fh").type() != ProtoValue::String || decoded.get(L"fh").string() != kFullName) {
      fuzzsupport::Broken(kName, "the task took resume data of another file");
    }
    CheckGaps(task.Gaps());
    if (SumRanges(task.Gaps(), kFileSize - 1) > kFileSize) fuzzsupport::Broken(kName, "gaps larger than the file");
  } else if (!task.Gaps().empty()) {
    fuzzsupport::Broken(kName, "refused resume data left gaps");
  }

  CTaskMetaFile meta;
  const bool loaded = meta.LoadFile(task.GetMetaPath());
  if (loaded != decodes) fuzzsupport::Broken(kName, "loading disagrees with decoding");
  if (!loaded) return 0;
  if (Encoded(meta.Data()) != Encoded(decoded)) fuzzsupport::Broken(kName, "loaded value differs from the decoded one");
  if (meta.Data().size() == 0) return 0;  // nothing to save
  if (!meta.Save()) fuzzsupport::Broken(kName, "a loaded value does not save");
  CTaskMetaFile again;
  if (!again.LoadFile(task.GetMetaPath()) || Encoded(again.Data()) != Encoded(decoded)) {
    fuzzsupport::Broken(kName, "a saved value does not load back the same");
  }
  return 0;
}
