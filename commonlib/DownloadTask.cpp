#include "commonlib/DownloadTask.h"

#include <algorithm>
#include <random>

#include "commonlib/DownloadTaskQueue.h"
#include "commonlib/ProtoValueReaders.h"
#include "commonlib/SlowSourceRule.h"
#include "commonlib/TaskReportSink.h"
#include "commonlib/core/FileEx.h"
#include "commonlib/http/ResultCode.h"
#include "commonlib/logger/Log.h"
#include "commonlib/peer/HttpDownloadPeer.h"
#include "commonlib/peer/KVFileIO.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Files.h"

namespace {

constexpr wchar_t kTempSuffix[] = L".kvdt";
constexpr wchar_t kMetaSuffix[] = L".kvmt";
constexpr wchar_t kKindState[] = L"任务状态";
constexpr wchar_t kKindPick[] = L"选取源";
constexpr wchar_t kKindResolve[] = L"源解析";
constexpr wchar_t kKindRedirect[] = L"源重定向";
constexpr wchar_t kKindRetry[] = L"源重试";
constexpr wchar_t kKindFailed[] = L"源失败";
constexpr int kUserError = kErrorTypeUser;
constexpr int kSysError = kErrorTypeSys;

uint64_t U(int64_t value) { return static_cast<uint64_t>(value); }

bool UCodeUnitsLess(const std::wstring& a, const std::wstring& b) { return ProtoValue::KeyLess()(a, b); }

}  // namespace

CDownloadTask::CDownloadTask(const std::wstring& url, const std::wstring& ipList, const std::wstring& cdnHost,
                             int64_t cdnSpeedThreshold, const std::wstring& fullPath, const std::wstring& fullName,
                             int64_t expectedSize, const std::string& options)
    : m_record(new TaskStatRecord()),
      m_url(url),
      m_fullName(fullName),
      m_cdnHost(cdnHost),
      m_cdnSpeedThreshold(cdnSpeedThreshold),
      m_expectedSize(expectedSize),
      m_options(options) {
  Split(ipList, L";", m_ipList);
  m_ipList.erase(std::remove(m_ipList.begin(), m_ipList.end(), std::wstring()), m_ipList.end());
  std::sort(m_ipList.begin(), m_ipList.end(), UCodeUnitsLess);
  m_directory = ParentDir(fullPath);
  m_fileName = FileNameOf(fullPath);
  ProtoValue& report = m_record->ReportValue();
  report[L"file_name"] = m_fileName;
  ProtoValue parsed;
  if (!options.empty() && ProtoValueJsonConvertor::ParseJson(Utf8ToWide(options), parsed)) {
    for (const auto& [key, value] : parsed.map()) report[key] = value;
  }
  m_record->AttachTask(this);
  CDownloadTaskQueue::Instance().AddRecord(m_record);
}

CDownloadTask::~CDownloadTask() {
  ResetTask();
  if (m_record && m_record->IsAttachedTo(this)) m_record->DetachTask();
}

void CDownloadTask::SetCallbacks(int64_t context, DownloadProgressCallback progress,
                                 DownloadCompletionCallback completion) {
  m_context = context;
  m_progress = progress;
  m_completion = completion;
}

std::wstring CDownloadTask::GetKey() const { return m_directory + L"\\" + m_fileName; }
std::wstring CDownloadTask::GetTempPath() const { return GetKey() + kTempSuffix; }
std::wstring CDownloadTask::GetMetaPath() const { return GetTempPath() + kMetaSuffix; }

RangeList CDownloadTask::UnassignedRanges(bool whole) const { return ::UnassignedRanges(m_gaps, m_requests, whole); }

int64_t CDownloadTask::GetCompletedSize() const {
  const int64_t limit = m_expectedSize - 1;
  if (IsRangeListClear(m_gaps, limit)) return m_expectedSize;
  return m_expectedSize - SumRanges(UnassignedRanges(false), limit);
}

std::wstring CDownloadTask::BlockGapText() const {
  std::wstring text = L"block(";
  for (const auto& block : m_requests) {
    text += FormatW(L" %lld-%lld", static_cast<long long>(block->start), static_cast<long long>(block->end));
  }
  text += L") gap(";
  for (const FileRange& gap : m_gaps) {
    text += FormatW(L" %lld-%lld", static_cast<long long>(gap.start), static_cast<long long>(gap.end));
  }
  return text + L")";
}

int CDownloadTask::Percent(int64_t completed) const {
  if (m_expectedSize == 0) return 0;
  return static_cast<int>(static_cast<double>(completed) * 100 / static_cast<double>(m_expectedSize));
}

int64_t CDownloadTask::ElapsedMs() const {
  return m_earlierElapsedMs + static_cast<uint32_t>(platform::TickCount() - m_runStartTick);
}

// ---- lifecycle ----

bool CDownloadTask::StartTask() {
  if (m_state == kRunning) {
    LOG_ERRO(L"StartTask error 状态错误 %s", GetKey().c_str());
    return false;
  }
  m_state = kRunning;
  m_lastFastTick = m_runStartTick = platform::TickCount();
  m_contentRestarts = 0;
  m_tickSpeed = 0;
  ResetTask();
  if (!CheckTarget()) return false;
  const bool tempExisted = PathExists(GetTempPath());
  if (!TakeTempFile()) return false;
  const bool resumed = LoadMeta();
  m_record->AddEventLine(kKindState, FormatW(L"开始下载:%s", m_url.c_str()));
  const bool fresh = !resumed || !tempExisted;
  if (fresh && GetFileSize(GetKey()) == m_expectedSize) {
    // The lock made the temporary file; a finished file needs none.
    if (!tempExisted) RemoveFile(GetTempPath());
    m_record->SetFilePresent();
    LOG_ERRO(L"最终文件大小等于预期大小，认为已经完成 %s %lld", GetKey().c_str(), static_cast<long long>(m_expectedSize));
    OnTaskCompleted(kCodeDone);
    return true;
  }
  if (!CheckFreeSpace()) {
    if (!tempExisted) RemoveFile(GetTempPath());
    m_tempFile.Close();  // nothing was fetched: the resume file stays as it was
    OnTaskFailed(platform::kErrorDiskFull);
    return false;
  }
  if (fresh) {
    if (!CreateEmptyFile()) {
      LOG_ERRO(L"创建空文件失败 %s %lld", GetTempPath().c_str(), static_cast<long long>(m_expectedSize));
      OnTaskCompleted(kCodeCreateFailed);
      return false;
    }
    m_gaps.clear();
    AddRange(m_gaps, 0, m_expectedSize - 1);
    m_validators.Clear();
  }
  if (m_expectedSize > 0 && IsRangeListClear(m_gaps, m_expectedSize - 1)) {
    LOG_INFO(L"任务完成，无需开始下载 %s", GetKey().c_str());
    OnTaskCompleted(kCodeDone);
    return true;
  }
  CreateStartingSources();
  return true;
}

bool CDownloadTask::StopTask() {
  if (m_state != kRunning) {
    LOG_ERRO(L"StopTask error 状态错误 %s", GetKey().c_str());
    return false;
  }
  m_state = kStopped;
  for (const auto& source : m_sources) AddActiveTime(source.get());
  SaveMeta();
  ResetTask();
  return true;
}

void CDownloadTask::ResetTask() {
  while (!m_sources.empty()) {
    m_sources.front()->Stop();
    m_sources.pop_front();
  }
  m_gaps.clear();
  m_requests.clear();
}

// Impossible requests end before anything is fetched: a file of no length never completes, and a
// directory at the final path would only refuse the move after the whole download.
bool CDownloadTask::CheckTarget() {
  if (m_expectedSize <= 0) {
    LOG_ERRO(L"预期大小无效 %s %lld", GetKey().c_str(), static_cast<long long>(m_expectedSize));
    OnTaskCompleted(kCodeNoSource);
    return false;
  }
  if (platform::IsDirectory(GetKey())) {
    LOG_ERRO(L"目标路径是目录 %s", GetKey().c_str());
    OnTaskFailed(platform::kErrorAccessDenied);
    return false;
  }
  return true;
}

// Two tasks on one file, in one process or two, would write the same temporary file and resume
// file: the lock lets the first one run and refuses the second before it touches either.
bool CDownloadTask::TakeTempFile() {
  const std::wstring path = GetTempPath();
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kReadWrite;
  options.creation = platform::FileCreation::kOpenAlways;
  platform::File file = platform::File::Open(path, options);
  if (!file.IsValid()) {
    LOG_ERRO(L"[CreateEmptyFile]打开错误 %d:%d %s", kSysError, static_cast<int>(platform::LastSystemError()), path.c_str());
    LOG_ERRO(L"创建空文件失败 %s %lld", path.c_str(), static_cast<long long>(m_expectedSize));
    OnTaskCompleted(kCodeCreateFailed);
    return false;
  }
  if (!file.TryLock()) {
    const uint32_t error = platform::LastSystemError();
    LOG_ERRO(L"临时文件已被其他任务占用 %s %d", path.c_str(), static_cast<int>(error));
    OnTaskFailed(error);
    return false;
  }
  m_tempFile = std::move(file);
  return true;
}

// What the temporary file already takes on the drive is not needed again; a sparse file takes
// only what was written. A drive that cannot be examined is not refused.
bool CDownloadTask::CheckFreeSpace() {
  platform::FileInfo info;
  const int64_t held = platform::GetFileInfo(GetTempPath(), info) ? std::min(info.allocatedSize, m_expectedSize) : 0;
  const int64_t needed = m_expectedSize - held;
  uint64_t available = 0;
  if (!platform::AvailableDiskSpace(m_directory, available)) return true;
  if (available >= static_cast<uint64_t>(needed)) return true;
  LOG_ERRO(L"磁盘空间不足 %s needed:%lld available:%lld", GetKey().c_str(), static_cast<long long>(needed),
           static_cast<long long>(available));
  return false;
}

bool CDownloadTask::HoldsTempFile() const {
  return m_tempFile.IsValid() && platform::SameFile(m_tempFile, GetTempPath());
}

// ---- sources ----

std::unique_ptr<CHttpDownloadPeer> CDownloadTask::NewHttpSource(const std::wstring& url, bool ipSource) {
  return std::make_unique<CHttpDownloadPeer>(m_options, url, GetTempPath(), m_cdnHost, m_cdnSpeedThreshold, ipSource);
}

std::unique_ptr<CHttpDownloadPeer> CDownloadTask::BuildSource(const std::wstring& url, bool ipSource) {
  std::unique_ptr<CHttpDownloadPeer> source = NewHttpSource(url, ipSource);
  source->SetTaskFullName(m_fullName);
  source->SetExpectedTotal(m_expectedSize);
  source->SetValidators(&m_validators);
  return source;
}

void CDownloadTask::CreateStartingSources() {
  AddSource(BuildSource(m_url, false));
  m_record->AddEventLine(kKindPick, FormatW(L"选取域名源：%s", GetHostFromUrl(m_url).c_str()));
  std::vector<std::wstring> ips = m_ipList;
  std::mt19937 random(std::random_device{}());
  const std::wstring host = GetHostFromUrl(m_url);
  const int port = GetPortFromUrl(m_url);
  for (int i = 0; i < m_maxSources - 1 && !ips.empty() && m_state == kRunning; ++i) {
    const size_t index = std::uniform_int_distribution<size_t>(0, ips.size() - 1)(random);
    const std::wstring ip = ips[index];
    std::unique_ptr<CHttpDownloadPeer> source = BuildSource(m_url, true);
    source->SetIP(host, ip, static_cast<uint16_t>(port));
    m_record->AddEventLine(kKindPick, FormatW(L"选取IP源：%s", ip.c_str()));
    LOG_INFO(L"添加ip peer url:%s ip:%s", m_url.c_str(), ip.c_str());
    AddSource(std::move(source));
    ips.erase(ips.begin() + static_cast<std::ptrdiff_t>(index));
  }
}

// A source the list already holds cannot arrive here: the list owns its sources.
bool CDownloadTask::AddSource(std::unique_ptr<CDownloadPeer> source) {
  if (source) m_sources.push_back(std::move(source));
  DownloadNextEmptyBlock();
  return true;
}

bool CDownloadTask::DescribeSource(CDownloadPeer* source, std::wstring& text) {
  auto* http = dynamic_cast<CHttpDownloadPeer*>(source);
  if (!http) return false;
  text = FormatW(L"p2p:0 url:%s", http->GetUrl().c_str());
  return true;
}

CDownloadTask::SourceList::iterator CDownloadTask::FindSource(const CDownloadPeer* source) {
  return std::find_if(m_sources.begin(), m_sources.end(),
                      [source](const std::unique_ptr<CDownloadPeer>& held) { return held.get() == source; });
}

std::unique_ptr<CDownloadPeer> CDownloadTask::TakeSource(const CDownloadPeer* source) {
  auto it = FindSource(source);
  if (it == m_sources.end()) return nullptr;
  std::unique_ptr<CDownloadPeer> taken = std::move(*it);
  m_sources.erase(it);
  return taken;
}

void CDownloadTask::DestroySource(CDownloadPeer* source) {
  source->Stop();
  TakeSource(source);
}

void CDownloadTask::AddActiveTime(CDownloadPeer* source) {
  auto* http = dynamic_cast<CHttpDownloadPeer*>(source);
  if (!http) return;
  const std::wstring address = http->GetAddress();
  if (address.empty()) return;
  m_record->AddActiveTime(address, http->TakeWorkTime(platform::TickCount()));
}

int64_t CDownloadTask::HttpSpeed() const {
  int64_t speed = 0;
  for (const auto& source : m_sources) {
    if (dynamic_cast<CHttpDownloadPeer*>(source.get())) speed += source->AverageSpeed();
  }
  return speed;
}

// ---- scheduling ----

bool CDownloadTask::GetEmptyBlock(RequestBlock& block, bool big) {
  return CutEmptyBlock(UnassignedRanges(true), big, block);
}

bool CDownloadTask::DownloadNextEmptyBlock() {
  auto idle = std::find_if(m_sources.begin(), m_sources.end(),
                           [](const std::unique_ptr<CDownloadPeer>& s) { return !s->IsBusy(); });
  if (idle == m_sources.end()) {
    LOG_INFO(L"DownloadNextEmptyBlock 目前没有空闲的源");
    return false;
  }
  CDownloadPeer* source = idle->get();
  std::wstring text;
  const bool big = DescribeSource(source, text);
  auto block = std::make_unique<RequestBlock>();
  if (!GetEmptyBlock(*block, big)) {
    LOG_INFO(L"DownloadNextEmptyBlock %s 选取空白文件块失败  %s", source->FilePath().c_str(), BlockGapText().c_str());
    return false;
  }
  const auto start = static_cast<long long>(block->start);
  const auto end = static_cast<long long>(block->end);
  const int count = static_cast<int>(m_sources.size());
  const std::wstring filePath = source->FilePath();
  // The block is listed before the source starts: a source that fails inside StartBlock reports
  // the block at once, and the report must find it.
  RequestBlock* handed = block.get();
  m_requests.push_back(std::move(block));
  if (!source->StartBlock(handed)) {
    LOG_INFO(L"%s DownloadNextEmptyBlock 失败 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d", text.c_str(),
             filePath.c_str(), start, end, count);
    m_requests.remove_if([handed](const std::unique_ptr<RequestBlock>& b) { return b.get() == handed; });
    if (source->IsBusy()) DestroySource(source);
    return false;
  }
  LOG_INFO(L"%s 选取空白文件块成功 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d", text.c_str(), filePath.c_str(),
           start, end, count);
  return true;
}

bool CDownloadTask::RemoveRequestBlock(int64_t start, int64_t end) {
  const size_t before = m_requests.size();
  m_requests.remove_if([&](const std::unique_ptr<RequestBlock>& block) {
    return U(block->start) <= U(start) && U(block->end) >= U(end);
  });
  return m_requests.size() != before;
}

void CDownloadTask::SwitchToCdn() {
  m_cdnSwitched = true;
  m_isCdn = true;
  std::unique_ptr<CHttpDownloadPeer> source = BuildSource(ReplaceAll(m_url, GetHostFromUrl(m_url), m_cdnHost), false);
  source->SetCdnSource(true);
  AddSource(std::move(source));
}

void CDownloadTask::OnRangeCompleted(CDownloadPeer* source, int et, int ec) {
  if (FindSource(source) == m_sources.end()) {
    LOG_INFO(L"peer未找到 0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(source)));
    return;
  }
  if (!source->Block()) {
    LOG_INFO(L"et:%d ec:%d peer block_未分配而移除", et, ec);
    DestroySource(source);
    return;
  }
  const int64_t start = source->Block()->start;
  const int64_t end = source->Block()->end;
  std::wstring text;
  const bool isHttp = DescribeSource(source, text);
  LOG_INFO(L"%s code=%d:%d OnRangeCompleted task %s start:%lld size:%d", text.c_str(), et, ec, GetKey().c_str(),
           static_cast<long long>(start), static_cast<int>(end - start + 1));
  LOG_INFO(L"%s block+gap begin: %s", GetKey().c_str(), BlockGapText().c_str());
  if (!RemoveRequestBlock(start, end)) LOG_INFO(L"%s RemoveRequestBlock 失败", GetKey().c_str());
  if (et == 0) source->NoteBlockCompleted(end - start + 1, platform::TickCount());
  source->ForgetBlock();
  // The file's own failures end the task: a full disk fails every source alike, and bytes
  // written into a temporary file that was deleted or replaced are lost.
  if (!HoldsTempFile()) {
    LOG_ERRO(L"临时文件已丢失 %s", GetTempPath().c_str());
    m_tempFile.Close();  // the resume data would describe a file that is gone
    OnTaskFailed(platform::kErrorFileNotFound);
    return;
  }
  if (et == kSysError && ec == static_cast<int>(platform::kErrorDiskFull)) {
    OnTaskFailed(platform::kErrorDiskFull);
    return;
  }
  if (et == 0) {
    RemoveRange(m_gaps, start, end);
    if (!isHttp) {
      m_p2pBytes += end - start + 1;
    } else {
      m_record->AddBytes(source->GetAddress(), end - start + 1);
    }
    if (IsRangeListClear(m_gaps, m_expectedSize - 1)) {
      LOG_INFO(L"download task completed 正常完成 %s p2p部分/总大小:%lld/%lld", GetKey().c_str(),
               static_cast<long long>(m_p2pBytes), static_cast<long long>(m_expectedSize));
      OnTaskCompleted(kCodeDone);
      return;
    }
    SaveMetaSoon();
  } else {
    if (et == kUserError && ec == kUserContentChanged && isHttp) {
      StartOver(static_cast<CHttpDownloadPeer*>(source));
      return;
    }
    if (!source->IsP2P() && isHttp) {
      m_record->AddEventLine(kKindFailed, FormatW(L"源：%s失败,et:%d,ec:%d", source->GetAddress().c_str(), et, ec));
    }
    source->Stop();
    std::unique_ptr<CDownloadPeer> failed = TakeSource(source);
    AddActiveTime(failed.get());
    failed.reset();
    const bool httpLeft = std::any_of(m_sources.begin(), m_sources.end(),
                                      [](const std::unique_ptr<CDownloadPeer>& s) { return !s->IsP2P(); });
    if (!m_cdnSwitched && !m_cdnHost.empty() && !httpLeft) {
      const int64_t completed = GetCompletedSize();
      // The CDN source gets its block at once, the failed block's range first; a fresh block
      // cannot complete inside AddSource, so the task is still there afterwards.
      SwitchToCdn();
      const std::wstring message = FormatW(L"%d%%,已下载%s,下载源全部失败，切换为第三方cdn下载源：%s", Percent(completed),
                                           FormatSize(completed, true).c_str(), m_cdnHost.c_str());
      LOG_INFO(L"%s", message.c_str());
      m_record->AddEventLine(kKindPick, message);
    }
  }
  LOG_INFO(L"%s block+gap end: %s", GetKey().c_str(), BlockGapText().c_str());
  DownloadNextEmptyBlock();
}

void CDownloadTask::StartOver(CHttpDownloadPeer* source) {
  const std::wstring server = source->ValidatorServer();
  const ContentValidator seen = source->SeenValidator();
  m_record->AddEventLine(kKindFailed, FormatW(L"源：%s失败,et:%d,ec:%d", source->GetAddress().c_str(), kUserError,
                                              kUserContentChanged));
  for (const auto& held : m_sources) AddActiveTime(held.get());
  ResetTask();  // the reporting source too: it is not touched after its report
  AddRange(m_gaps, 0, m_expectedSize - 1);
  m_validators.Clear();
  if (++m_contentRestarts > kMaxContentRestarts) {
    LOG_ERRO(L"内容反复变化，放弃下载 %s", GetKey().c_str());
    OnTaskCompleted(kUserContentChanged);
    return;
  }
  m_validators.Offer(server, seen);
  LOG_INFO(L"内容已变化，重新下载 %s", GetKey().c_str());
  SaveMeta();
  CreateStartingSources();
}

bool CDownloadTask::OnTimer() {
  const uint32_t now = platform::TickCount();
  if (m_sources.empty()) {
    if (m_emptySinceTick == 0) m_emptySinceTick = now;
  } else {
    m_emptySinceTick = 0;
  }
  if (m_emptySinceTick != 0 && static_cast<uint32_t>(now - m_emptySinceTick) > kNoSourceLimitMs) return false;
  const int64_t completed = GetCompletedSize();
  int64_t speed = 0;
  for (const auto& source : m_sources) speed += source->SampleSpeed();
  m_tickSpeed = speed;
  if (!m_cdnSwitched && !m_cdnHost.empty()) {
    const int64_t httpSpeed = HttpSpeed();
    if (httpSpeed > m_cdnSpeedThreshold) m_lastFastTick = now;
    if (static_cast<int32_t>(now - (m_lastFastTick + kLowSpeedWindowMs)) > 0) {
      SwitchToCdn();
      const std::wstring message =
          FormatW(L"任务进度%d%%,已下载%s,下载速度为%s/秒低于阈值%s/秒，切换为第三方cdn下载源：%s", Percent(completed),
                  FormatSize(completed, true).c_str(), FormatSize(httpSpeed, true).c_str(),
                  FormatSize(m_cdnSpeedThreshold, true).c_str(), m_cdnHost.c_str());
      m_record->AddEventLine(kKindPick, message);
      LOG_INFO(L"%s", message.c_str());
    }
  }
  TakeOverSlowBlock(now);
  const bool idle = std::any_of(m_sources.begin(), m_sources.end(),
                                [](const std::unique_ptr<CDownloadPeer>& s) { return !s->IsBusy(); });
  if (completed < m_expectedSize && idle) {
    LOG_INFO(L"%s 任务未完成，但还有空闲peer，开始调度下载", m_url.c_str());
    DownloadNextEmptyBlock();
  }
  LOG_INFO(L"%s 任务下载 speed:%d completed:%lld/%lld peer_count:%d", m_url.c_str(), static_cast<int>(speed),
           static_cast<long long>(completed), static_cast<long long>(m_expectedSize), static_cast<int>(m_sources.size()));
  if (m_progress) m_progress(static_cast<int32_t>(m_context), m_expectedSize, completed, static_cast<int32_t>(speed));
  // Blocks in flight are saved with the prefix they have written: a crash loses about a second
  // of transfer per source instead of every block in flight.
  if (m_state == kRunning && (m_metaChanged || GetCompletedSize() != m_savedCompleted)) SaveMetaInBackground();
  return true;
}

// A source that trickles keeps its transfer alive and its block out of reach; once nothing else
// is left to hand out and a source waits, the block is failed as timed out and goes back to the
// free ranges, where the waiting source picks it up.
void CDownloadTask::TakeOverSlowBlock(uint32_t now) {
  SlowSourceRule::State state;
  state.freeRangeLeft = !UnassignedRanges(true).empty();
  std::vector<CDownloadPeer*> listed;
  for (const auto& source : m_sources) {
    SlowSourceRule::Source entry;
    entry.busy = source->IsBusy();
    entry.heldMs = source->BlockHeldMs(now);
    entry.speed = entry.busy ? source->AverageSpeed() : source->LastBlockSpeed();
    state.sources.push_back(entry);
    listed.push_back(source.get());
  }
  const size_t picked = SlowSourceRule::Pick(state);
  if (picked == SlowSourceRule::kNone || !listed[picked]->Block()) return;
  CDownloadPeer* slow = listed[picked];
  LOG_INFO(L"%s 源%s速度过低 %u B/s，收回文件块 %lld-%lld", GetKey().c_str(), slow->GetAddress().c_str(),
           state.sources[picked].speed, static_cast<long long>(slow->Block()->start),
           static_cast<long long>(slow->Block()->end));
  OnRangeCompleted(slow, kUserError, kUserTimeout);
}

// ---- source events ----

void CDownloadTask::OnSourceResolved(CDownloadPeer* source) {
  auto* http = dynamic_cast<CHttpDownloadPeer*>(source);
  if (!http) return;
  const std::wstring host = http->GetHost();
  const std::wstring ip = http->GetServerIp();
  const wchar_t* format = http->IsCdnSource() ? L"CDN%s解析ip为：%s"
                          : http->IsRedirected() ? L"重定向源%s解析ip为：%s"
                                                 : L"域名源%s解析ip为：%s";
  m_record->AddEventLine(kKindResolve, FormatW(format, host.c_str(), ip.c_str()));
}

void CDownloadTask::OnSourceIpChanged(CDownloadPeer* source, const std::wstring& oldIp, const std::wstring& newIp) {
  if (!dynamic_cast<CHttpDownloadPeer*>(source)) return;
  const std::wstring message = FormatW(L"源%s更换ip%s:%s", source->GetHost().c_str(), oldIp.c_str(), newIp.c_str());
  m_record->AddEventLine(kKindResolve, message);
  LOG_INFO(L"%s", message.c_str());
}

void CDownloadTask::OnSourceRedirected(const std::wstring& logName, const std::wstring& location) {
  const std::wstring message = FormatW(L"源%s重定向到:%s", logName.c_str(), location.c_str());
  m_record->AddEventLine(kKindRedirect, message);
  LOG_INFO(L"%s", message.c_str());
}

void CDownloadTask::OnSourceRetry(CDownloadPeer* source, int et, int ec, int times) {
  if (!dynamic_cast<CHttpDownloadPeer*>(source)) return;
  m_record->AddEventLine(kKindRetry, FormatW(L"下载源%s 第%d次重试 et:%d ec:%d", source->GetAddress().c_str(), times, et, ec));
}

// ---- files ----

bool CDownloadTask::CreateEmptyFile() {
  CFileEx file;
  CFileExException error;
  const std::wstring path = GetTempPath();
  if (!file.Open(path, CKVDownloadFileIO::kFileMode, &error)) {
    LOG_ERRO(L"[CreateEmptyFile]打开错误 %d:%d %s", kSysError, error.Code(), path.c_str());
    return false;
  }
  try {
    file.SetLength(m_expectedSize);
    file.Close();
  } catch (const CFileExException& e) {
    LOG_ERRO(L"CDownloadTask::SetLength %s %lld %d:%d", path.c_str(), static_cast<long long>(m_expectedSize), kSysError,
             e.Code());
    file.Abort();
    return false;
  }
  return true;
}

bool CDownloadTask::FlushTempFile() {
  // The locked handle names the same file the sources write through their own handles.
  return m_dataFlush(m_tempFile);
}

void CDownloadTask::SaveMetaSoon() {
  if (m_flusher.InFlight() ||
      (m_saved && static_cast<uint32_t>(platform::TickCount() - m_lastSaveTick) < kSaveIntervalMs)) {
    m_metaChanged = true;
    return;
  }
  SaveMetaInBackground();
}

bool CDownloadTask::SaveMeta() {
  // Only the task that holds the temporary file speaks for it.
  if (!m_tempFile.IsValid()) {
    m_flusher.Drop();
    return true;
  }
  // A finished file is moved into place, not resumed: flushing all of it first took seconds at
  // full speed. Its resume data is kept for the report and written only when the move fails.
  if (IsRangeListClear(m_gaps, m_expectedSize - 1)) {
    m_flusher.Abandon();
    m_meta.SetData(ResumeData());
    return true;
  }
  return SaveMetaDurably(ResumeData());
}

bool CDownloadTask::SaveMetaDurably(ProtoValue data) {
  // A snapshot in flight is older than data, or describes a file started over.
  m_flusher.Drop();
  // The resume file claims bytes as present only once they are on the disk: after a power loss
  // the data file may lack writes that were still in the cache.
  if (!FlushTempFile()) {
    LOG_ERRO(L"SaveMeta 刷新数据文件失败 %s %d", GetTempPath().c_str(), static_cast<int>(platform::LastSystemError()));
    return false;
  }
  m_lastSaveTick = platform::TickCount();
  m_saved = true;
  m_metaChanged = false;
  WriteMeta(std::move(data), GetCompletedSize());
  return true;
}

// The flush took hundreds of milliseconds on the main thread at full speed, while sources that
// had finished their block waited for the next one.
void CDownloadTask::SaveMetaInBackground() {
  if (!m_tempFile.IsValid()) return;
  // Near the end a flush would still run when the file completes, which is moved without
  // resume data: the save waits, and is made only if the download slows down.
  if (m_flusher.InFlight() || m_expectedSize - GetCompletedSize() <= m_tickSpeed * kSaveIntervalMs / 1000) {
    m_metaChanged = true;
    return;
  }
  platform::File handle = m_tempFile.Duplicate();
  if (!handle.IsValid()) {
    SaveMeta();
    return;
  }
  // Taken before the flush starts: every byte it claims was written before the flush began.
  m_flushSnapshot = ResumeData();
  m_flushSnapshotCompleted = GetCompletedSize();
  m_lastSaveTick = platform::TickCount();
  m_saved = true;
  m_metaChanged = false;
  if (!m_flusher.Start(std::move(handle), m_dataFlush, &CDownloadTask::OnDataFlushed, this)) SaveMeta();
}

void CDownloadTask::OnDataFlushed(void* task, bool flushed, uint32_t error) {
  static_cast<CDownloadTask*>(task)->WriteFlushedSnapshot(flushed, error);
}

void CDownloadTask::WriteFlushedSnapshot(bool flushed, uint32_t error) {
  ProtoValue data = std::move(m_flushSnapshot);
  m_flushSnapshot = ProtoValue();
  if (!flushed) {
    LOG_ERRO(L"SaveMeta 刷新数据文件失败 %s %d", GetTempPath().c_str(), static_cast<int>(error));
    m_metaChanged = true;
    return;
  }
  WriteMeta(std::move(data), m_flushSnapshotCompleted);
}

ProtoValue CDownloadTask::ResumeData() const {
  ProtoValue data(ProtoValue::Map);
  int64_t fileTime = 0;
  if (!GetFileModifyTime(GetTempPath(), fileTime)) fileTime = 0;
  data[L"ft"] = fileTime;
  data[L"fs"] = m_expectedSize;
  data[L"fh"] = m_fullName;
  data[L"ps"] = m_p2pBytes;
  data[L"ct"] = ElapsedMs();
  data[L"is_cdn"] = static_cast<int64_t>(m_isCdn ? 1 : 0);
  data[L"log"] = m_record->Content();
  data[L"vd"] = m_validators.ToProto();
  ProtoValue& gaps = data[L"gl"];
  gaps = ProtoValue(ProtoValue::List);
  for (const FileRange& range : UnassignedRanges(false)) {
    ProtoValue entry(ProtoValue::Map);
    entry[L"start"] = range.start;
    entry[L"end"] = range.end;
    gaps.append(std::move(entry));
  }
  return data;
}

void CDownloadTask::WriteMeta(ProtoValue data, int64_t completed) {
  m_savedCompleted = completed;
  m_meta.SetData(std::move(data));
  m_meta.Save();
}

bool CDownloadTask::LoadMeta() {
  m_gaps.clear();
  if (!m_meta.LoadFile(GetMetaPath())) {
    LOG_INFO(L"无任务断点信息 %s", GetTempPath().c_str());
    return false;
  }
  const ProtoValue& data = m_meta.Data();
  int64_t fileTime = 0;
  GetFileModifyTime(GetTempPath(), fileTime);
  LOG_INFO(L"read_ft:%lld save_ft:%lld size:%lld save_size:%lld hash:%s save_hash:%s", static_cast<long long>(fileTime),
           static_cast<long long>(IntegerOf(data.get(L"ft"))), static_cast<long long>(m_expectedSize),
           static_cast<long long>(IntegerOf(data.get(L"fs"))), m_fullName.c_str(), StringOf(data.get(L"fh")).c_str());
  if (!ApplyResumeData(data)) {
    m_gaps.clear();
    LOG_INFO(L"无任务断点信息 %s", GetTempPath().c_str());
    return false;
  }
  return true;
}

// The resume file is outside input, and may belong to an older version of the file: it is used
// only when it describes this very file and every range lies inside it. Anything else means
// "no resume data", so the file is fetched over instead of being patched with foreign bytes.
bool CDownloadTask::ApplyResumeData(const ProtoValue& data) {
  if (data.type() != ProtoValue::Map) return false;
  if (data.get(L"fs").type() != ProtoValue::Integer || data.get(L"fs").integer() != m_expectedSize) return false;
  if (data.get(L"fh").type() != ProtoValue::String || data.get(L"fh").string() != m_fullName) return false;
  // A saved empty list reads back as Null; a missing key means the data was cut short.
  if (!data.has(L"gl")) return false;
  const ProtoValue& gaps = data.get(L"gl");
  if (gaps.type() != ProtoValue::List && gaps.type() != ProtoValue::Null) return false;
  if (GetFileSize(GetTempPath()) != m_expectedSize && PathExists(GetTempPath())) return false;
  const uint64_t last = U(m_expectedSize - 1);
  RangeList restored;
  for (const ProtoValue& entry : gaps.list()) {
    const ProtoValue& start = entry.get(L"start");
    const ProtoValue& end = entry.get(L"end");
    if (start.type() != ProtoValue::Integer || end.type() != ProtoValue::Integer) return false;
    if (U(start.integer()) > U(end.integer()) || U(end.integer()) > last) return false;
    AddRange(restored, start.integer(), end.integer());
  }
  // Resume files without validators load as before; a malformed set could not protect the bytes.
  if (!m_validators.FromProto(data.get(L"vd"))) return false;
  m_gaps = std::move(restored);
  m_p2pBytes = IntegerOf(data.get(L"ps"));
  m_earlierElapsedMs = std::max<int64_t>(0, IntegerOf(data.get(L"ct")));
  m_isCdn = IntegerOf(data.get(L"is_cdn")) != 0;
  m_record->Restore(data.get(L"log"));
  return true;
}

// ---- completion ----

void CDownloadTask::BuildReport() {
  if (!m_record->IsDone()) return;
  if (m_record->IsAttachedTo(this)) {
    const ProtoValue& saved = m_meta.Data();
    const int64_t savedSize = IntegerOf(saved.get(L"fs"));
    RangeList savedGaps;
    for (const ProtoValue& entry : saved.get(L"gl").list()) {
      savedGaps.push_back({IntegerOf(entry.get(L"start")), IntegerOf(entry.get(L"end"))});
    }
    TaskStatRecord::TaskFigures figures;
    figures.size = m_expectedSize;
    figures.downloadSize = savedSize - SumRanges(savedGaps, savedSize - 1);
    figures.elapsedMs = ElapsedMs();
    figures.status = m_status;
    figures.isCdn = m_isCdn;
    m_record->SetTaskFigures(figures);
    m_record->DetachTask();
  }
  const ProtoValue& report = m_record->BuildReport();
  if (!m_record->IsFilePresent()) HandOffTaskReport(report);
  CDownloadTaskQueue::Instance().RemoveRecord(m_record.get());
}

void CDownloadTask::OnTaskCompleted(int code) { EndTask(code == kCodeDone ? 0 : kUserError, code); }

void CDownloadTask::OnTaskFailed(uint32_t systemError) { EndTask(kSysError, static_cast<int>(systemError)); }

// A file put at the temporary path by someone else, or none at all, is not what this task
// finished; only the file it holds locked goes into place.
uint32_t CDownloadTask::MoveFinishedFile() {
  if (m_record->IsFilePresent()) return 0;
  if (!HoldsTempFile()) return platform::kErrorFileNotFound;
  if (MoveFileWithRetry(GetTempPath(), GetKey(), kMoveRetries)) return 0;
  const uint32_t error = platform::LastSystemError();
  return error != 0 ? error : static_cast<uint32_t>(platform::kErrorAccessDenied);
}

void CDownloadTask::EndTask(int et, int ec) {
  m_record->AddEventLine(kKindState, FormatW(L"下载完成 code:%d", ec));
  m_status = et == 0 && ec == kCodeDone ? 1 : 2;
  StopTask();
  m_record->SetDone();
  BuildReport();
  if (et == 0 && ec == kCodeDone) {
    const uint32_t error = MoveFinishedFile();
    if (error == 0) {
      m_meta.CloseFile();
      if (PathExists(GetMetaPath())) RemoveFile(GetMetaPath());
      LOG_INFO(L"配置零时文件已经删除完毕");
      et = 0;
      ec = 0;
    } else {
      LOG_ERRO(L"移动文件失败 %s %d", GetKey().c_str(), static_cast<int>(error));
      // The whole file stays where it is, for a later run to move.
      if (HoldsTempFile()) SaveMetaDurably(m_meta.Data());
      et = kSysError;
      ec = static_cast<int>(error);
    }
  }
  m_tempFile.Close();
  if (m_completion) m_completion(static_cast<int32_t>(m_context), et, ec);
  LOG_INFO(L"task:%s OnTaskCompleted:et %d,ec,%d", GetKey().c_str(), et, ec);
  CDownloadTaskQueue::Instance().RemoveTask(this);
}
