/*
 * Runs one installer-package job: GETs the install information from each address in turn, writes
 * the reply to a temporary profile file, checks its signature and starts the download engine. The
 * static callbacks map their context back to the helper window, find the job through the window's
 * user data, store any data in it and post one of three messages. WindowProcedure then dispatches
 * each message to a member handler, which turns it into listener events. m_downloading gates the
 * progress and done handlers, and Stop aborts the command, cancels the download and removes the
 * window.
 */
#include "Updater/Updater.h"

#include <json/value.h>
#include <json/writer.h>

#include "BuildSettings.h"
#include "commonlib/DownloadEngine.h"
#include "commonlib/core/FileEx.h"
#include "commonlib/http/ResultCode.h"
#include "commonlib/logger/ConsoleLogger.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"
#include "platform/Errors.h"

namespace {

// Write, others may read, not inherited, create or truncate.
constexpr uint32_t kReplyFileFlags = 0x90A1;
// Longest reply-file path kept; longer formatted names are cut to this many characters.
constexpr size_t kMaxPathLength = 2047;
constexpr int32_t kAccessDenied = 5;

// Gives each helper window class its own name ("..._KAVRO1", "..._KAVRO2", ...) so that several
// jobs can register classes side by side.
int32_t g_helperWindowCounter = 0;
CUpdater::ServerListSource g_serverListSource;

#define UM_CONSOLE_ERRO(format, ...) CSingleton<ConsoleLogger>::Instance().Log(kLogErro, (format), ##__VA_ARGS__)
#define UM_FILE_ERRO(format, ...) \
  CSingleton<FileLogger>::Instance().LogAt(kLogErro, __LINE__, KV_WIDEN(__FILE__), (format), ##__VA_ARGS__)

// The engine's options as styled JSON text, built once per job and passed unchanged to every
// DownloadFile call.
std::string MakeDownloadOptions() {
  Json::Value options(Json::objectValue);
  options["game"] = "QL_zuzi_doraruvuru";
  options["type"] = 2;
  Json::StyledWriter writer;
  return writer.write(options);
}

// The helper window handle travels through the HTTP command as a pointer-sized value, and WindowOf
// reverses the cast.
void* ContextOf(platform::WindowHandle window) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(window));
}

platform::WindowHandle WindowOf(const void* context) {
  return static_cast<platform::WindowHandle>(reinterpret_cast<uintptr_t>(context));
}

// The download task carries its context as 32 bits; handles count up from 1 and are never reused.
platform::WindowHandle WindowOf(int32_t context) {
  return static_cast<platform::WindowHandle>(static_cast<uint32_t>(context));
}

// Asked at each download start, so a list changed by the application applies to the next attempt;
// unset, the list is empty.
std::wstring CurrentServers() { return g_serverListSource ? g_serverListSource() : std::wstring(); }

}  // namespace

void CUpdater::SetServerListSource(ServerListSource source) { g_serverListSource = std::move(source); }

CUpdater::CUpdater(const std::wstring& directory, IGameEventListener* listener, int32_t /*unused*/)
    : m_addresses{L"https://" + std::wstring(BuildSettings::kUPDATE_HOST) + kInstallInfoPath,
                  L"http://" + std::wstring(BuildSettings::kUPDATE_HOST) + kInstallInfoPath,
                  L"http://" + std::wstring(BuildSettings::kUPDATE_HOST2) + kInstallInfoPath},
      m_directory(directory),
      m_listener(listener),
      m_downloadOptions(MakeDownloadOptions()) {}

CUpdater::~CUpdater() {
  // The helper window exists only between CreateHelperWindow and Stop, so this calls Stop only for
  // a job that was not stopped.
  if (m_helperWindow != platform::WindowHandle::kNone) Stop();
}

uint32_t CUpdater::CreateHelperWindow() {
  m_helperClassName = FormatW(L"_UPDATE_MODULE_HELPER_WINDOW_KAVRO%d", ++g_helperWindowCounter);
  if (!platform::RegisterWindowClass(m_helperClassName, &CUpdater::WindowProcedure)) {
    const uint32_t error = platform::LastSystemError();
    UM_CONSOLE_ERRO(L"[UM]regclass %d", static_cast<int>(error));
    UM_FILE_ERRO(L"[UM]rcls %d:%d", 1, static_cast<int>(error));
    return error;
  }
  // The user data is set only after creation succeeds; until then, and after Stop, JobOf finds no
  // job for this window.
  const platform::WindowHandle window = platform::CreateMessageWindow(m_helperClassName);
  if (window == platform::WindowHandle::kNone) {
    const uint32_t error = platform::LastSystemError();
    platform::UnregisterWindowClass(m_helperClassName);
    UM_CONSOLE_ERRO(L"[UM]unregclass %d", static_cast<int>(error));
    UM_FILE_ERRO(L"[UM]urcls %d:%d", 1, static_cast<int>(error));
    return error;
  }
  m_helperWindow = window;
  platform::SetWindowUserData(window, this);
  return 0;
}

void CUpdater::FetchInstallInfo() {
  if (!AddressesRemain()) return;
  // Post-increment: with three addresses, calls use indices 0, 1 and 2, after which
  // AddressesRemain is false until ResetAddressIndex.
  const std::wstring& address = m_addresses[static_cast<size_t>(m_addressIndex++)];
  m_command.SendGet(address, ContextOf(m_helperWindow), &CUpdater::OnInstallInfoReply);
}

std::wstring CUpdater::LastAddress() const {
  if (m_addressIndex <= 0 || static_cast<size_t>(m_addressIndex) > m_addresses.size()) return std::wstring();
  // The address just asked is one before the index; before any fetch, or with an out-of-range
  // index, the result is empty.
  return m_addresses[static_cast<size_t>(m_addressIndex - 1)];
}

CUpdater* CUpdater::JobOf(platform::WindowHandle window) {
  if (window == platform::WindowHandle::kNone) return nullptr;
  return static_cast<CUpdater*>(platform::GetWindowUserData(window));
}

void CUpdater::PostToWindow(platform::WindowHandle window, uint32_t message, int32_t et, int32_t ec) {
  // et is widened through intptr_t so that a negative value survives the trip through wparam;
  // WindowProcedure narrows it back.
  if (platform::PostMessageTo(window, message, static_cast<uintptr_t>(static_cast<intptr_t>(et)), ec)) return;
  const unsigned error = platform::LastSystemError();
  UM_CONSOLE_ERRO(L"[UM] post_message failed:%u", error);
  UM_FILE_ERRO(L"[UM] post message failed:%u", error);
}

void CUpdater::OnInstallInfoReply(void* context, const std::string& body, int32_t et, int32_t ec) {
  const platform::WindowHandle window = WindowOf(context);
  CUpdater* job = JobOf(window);
  if (!job) return;
  // Only the latest body is kept; OnInstallInfoMessage reads it from the job when the posted
  // message arrives.
  job->m_replyText = Utf8ToWide(body);
  PostToWindow(window, kInstallInfoMessage, et, ec);
}

void CUpdater::OnDownloadProgressCallback(int32_t context, int64_t total, int64_t completed, int32_t speed) {
  const platform::WindowHandle window = WindowOf(context);
  CUpdater* job = JobOf(window);
  if (!job) return;
  // Each report overwrites the same "process" entry. If several arrive before the loop turns, the
  // first message delivers the latest values and the later ones find the entry cleared.
  ProtoValue& process = job->m_progress[L"process"];
  process[L"total"] = ProtoValue(total);
  process[L"complete"] = ProtoValue(completed);
  process[L"speed"] = ProtoValue(static_cast<int64_t>(speed));
  PostToWindow(window, kProgressMessage, 0, 0);
}

void CUpdater::OnDownloadDoneCallback(int32_t context, int et, int ec) {
  PostToWindow(WindowOf(context), kDownloadDoneMessage, et, ec);
}

intptr_t CUpdater::WindowProcedure(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                                   intptr_t lparam) {
  CUpdater* job = JobOf(window);
  if (!job) return 0;
  const auto et = static_cast<int32_t>(static_cast<intptr_t>(wparam));
  const auto ec = static_cast<int32_t>(lparam);
  switch (message) {
    case kInstallInfoMessage:
      job->OnInstallInfoMessage(et, ec);
      break;
    case kProgressMessage:
      job->OnProgressMessage();
      break;
    case kDownloadDoneMessage:
      job->OnDownloadDoneMessage(et, ec);
      break;
    default:
      break;
  }
  return 0;
}

void CUpdater::OnInstallInfoMessage(int32_t et, int32_t ec) {
  // Aborts the finished command before anything else, so a next fetch starts on an idle command.
  m_command.Abort();
  // A failed reply moves on to the next address; only the last address's failure reaches the
  // listener.
  if (et != 0 && AddressesRemain()) {
    FetchInstallInfo();
    return;
  }
  if (et == 0) {
    const auto seconds = static_cast<int32_t>(static_cast<uint32_t>(platform::WallClockMs() / 1000));
    // The file is named after the wall-clock second, for example "dir\qlinstall_12345.ini" at
    // second 12345, and is cut to kMaxPathLength characters.
    const std::wstring file = FormatW(L"%s\\qlinstall_%d.ini", m_directory.c_str(), seconds).substr(0, kMaxPathLength);
    const bool parsed = ParseInstallInfo(file, et, ec);
    if (parsed) StartPackageDownload(L".tmp");
    // The file is removed whether or not parsing succeeded; the values already live in the job's
    // members.
    RemoveFile(file);
    // An unauthenticated reply is a failed reply: the next address may still serve a signed one.
    if (et == kErrorTypeUser && ec == kUserInstallInfoUnauthenticated && AddressesRemain()) {
      FetchInstallInfo();
      return;
    }
  }
  // Reached on success, on a file error, or on a failure with no address left; version and md5 are
  // those of the last accepted reply.
  if (m_listener) m_listener->OnInstallInfo(et, ec, m_version, m_md5);
}

bool CUpdater::WriteReplyFile(const std::wstring& fileName, int32_t& et, int32_t& ec) {
  CFileEx file;
  IException error;
  if (!file.Open(fileName, kReplyFileFlags, &error)) {
    et = kErrorTypeSys;
    ec = error.Code();
    return false;
  }
  try {
    // UTF-16LE with a byte-order mark, so the profile reader sees wide text: L"A" becomes FF FE 41
    // 00.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : WideToUtf16(m_replyText)) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    file.Seek(0, 0);
    file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file.Flush();
    file.Close();
  } catch (const CFileExException& e) {
    // Abort closes the file after a failed write or flush; the error code of the exception becomes
    // ec.
    file.Abort();
    et = kErrorTypeSys;
    ec = e.Code();
    return false;
  }
  return true;
}

bool CUpdater::ParseInstallInfo(const std::wstring& fileName, int32_t& et, int32_t& ec) {
  if (!WriteReplyFile(fileName, et, ec)) return false;
  const InstallInfoValues values = InstallInfoValues::Read(fileName);
  const InstallInfoSignature::Verdict verdict = m_signature.Check(values);
  if (verdict != InstallInfoSignature::Verdict::kAccepted) {
    const wchar_t* why = verdict == InstallInfoSignature::Verdict::kMissing ? L"signature missing" : L"signature invalid";
    LOG_ERRO(L"[UM] install info refused, %s: %s", why, LastAddress().c_str());
    et = kErrorTypeUser;
    ec = kUserInstallInfoUnauthenticated;
    return false;
  }
  // Members change only after the signature is accepted, so a refused reply leaves the previous
  // install information in place.
  m_url = values.url;
  m_sizeText = values.size;
  m_md5 = values.md5;
  m_version = values.version;
  m_cdnHost = values.cdnHost;
  // An absent minimum speed counts as 0.
  m_cdnSpeedThreshold = ToInt64(values.cdnMinSpeed.empty() ? L"0" : values.cdnMinSpeed);
  // A non-empty "SSLUrl" replaces "Url" as the download address; the signature covers both values.
  if (!values.sslUrl.empty()) m_url = values.sslUrl;
  return true;
}

bool CUpdater::StartPackageDownload(const std::wstring& suffix) {
  if (!CreateDir(m_directory)) return false;
  m_targetPath = FormatW(L"%s\\%s", m_directory.c_str(), kPackageName);
  const size_t dot = m_targetPath.rfind(L'.');
  const std::wstring stem = dot == std::wstring::npos ? m_targetPath : m_targetPath.substr(0, dot);
  // With version "1.2" and suffix ".tmp", the name is "dir\kvinstaller_1.2.tmp". It is not passed
  // to DownloadFile and serves only the retry test in OnDownloadDoneMessage.
  m_attemptName = FormatW(L"%s_%s%s", stem.c_str(), m_version.c_str(), suffix.c_str());
  // Set before DownloadFile, so messages the engine posts at once are not dropped by the
  // m_downloading checks.
  m_downloading = true;
  DownloadFile(m_url, CurrentServers(), m_cdnHost, m_cdnSpeedThreshold, m_targetPath, m_md5, ToInt64(m_sizeText),
               m_downloadOptions, static_cast<int64_t>(m_helperWindow), &CUpdater::OnDownloadProgressCallback,
               &CUpdater::OnDownloadDoneCallback);
  return true;
}

void CUpdater::OnProgressMessage() {
  if (!m_downloading) return;
  if (m_progress.has(L"process") && m_listener) {
    const ProtoValue& process = m_progress.get(L"process");
    m_listener->OnDownloadProgress(process.get(L"total").integer(), process.get(L"complete").integer(),
                                   process.get(L"speed").integer());
  }
  // Cleared after every message, so a message without a fresh report sends nothing to the
  // listener.
  m_progress.clear();
}

void CUpdater::OnDownloadDoneMessage(int32_t et, int32_t ec) {
  if (!m_downloading) return;
  // The finished task is released first, and clearing m_downloading makes later progress or done
  // messages for it no-ops.
  CancelDownload(m_targetPath);
  m_downloading = false;
  if (et != 0) {
    // The finished file could not be moved into place (an earlier package still open, say):
    // one more attempt at once, and only one, since the next attempt's name no longer ends in ".tmp".
    if (et == kErrorTypeSys && ec == kAccessDenied && TailFrom(m_attemptName, L".") == L".tmp") {
      StartPackageDownload(L".tmptmp");
      return;
    }
    if (m_listener) m_listener->OnDownloadFinished(et, ec, kDownloadFailedText);
    return;
  }
  // No installer process of an earlier run may hold the package open.
  EnableDebugPrivilege();
  KillProcessesByName(kPackageName);
  // ec is passed through on success; a listener that treats a non-zero ec as failure will retry.
  if (m_listener) m_listener->OnDownloadFinished(0, ec, L"");
}

void CUpdater::Stop() {
  // Safe to call repeatedly: the command and download are always stopped, and only the window part
  // returns early once it is gone.
  m_command.Abort();
  CancelDownload(m_targetPath);
  m_replyText.clear();
  m_downloading = false;
  if (m_helperWindow == platform::WindowHandle::kNone) return;
  platform::DestroyMessageWindow(m_helperWindow);
  m_helperWindow = platform::WindowHandle::kNone;
  // The class is unregistered only after its window is destroyed.
  platform::UnregisterWindowClass(m_helperClassName);
}
