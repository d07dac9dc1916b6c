/*
 * Keeps one process-wide DownloadLog that turns each task report from the task report sink into a
 * JSON record, appends it to an array and posts the array as signed form fields. InitStatistics
 * must run first: it creates the array and the HTTP command and reads the machine's description,
 * and until then AddRecord drops every report. Upload posts only while no post is in flight, and
 * OnUploadDone clears that flag, so records added in the meantime wait for the next AddRecord.
 * Uninit drops the array and the command, and later reports are dropped again.
 */
#include "commonlib/logger/DownloadLog.h"

#include <json/reader.h>
#include <json/writer.h>

#include "BuildSettings.h"
#include "commonlib/TaskReportSink.h"
#include "commonlib/http/HttpCommand.h"
#include "commonlib/logger/Log.h"
#include "commonlib/logger/SystemDescription.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/MD5.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"

namespace {

// Appended to the OS name by the system's bitness, e.g. "Microsoft Windows 7" becomes "Microsoft
// Windows 7 x64".
constexpr wchar_t k64BitSuffix[] = L" x64";
constexpr wchar_t k32BitSuffix[] = L" x32";

}  // namespace

// The first call constructs the object, and the constructor installs the sink; destruction at exit
// removes it.
DownloadLog& DownloadLog::Instance() {
  static DownloadLog instance;
  return instance;
}

// Converted to UTF-8 once, because Upload prepends these bytes to the data before hashing.
DownloadLog::DownloadLog() : m_key(WideToUtf8(BuildSettings::kSIGNING_KEY)) {
  // Connected from now on: a report that comes before InitStatistics reaches AddRecord, which
  // drops it.
  SetTaskReportSink([](const ProtoValue& report) { DownloadLog::Instance().AddRecord(report); });
}

// Detached so the sink stops routing reports to this object once it is gone.
DownloadLog::~DownloadLog() { SetTaskReportSink(nullptr); }

bool DownloadLog::InitStatistics(const wchar_t* product, const wchar_t* url, const wchar_t* version) {
  if (product == nullptr || url == nullptr || version == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // A second call starts over with an empty queue, a fresh command and a cleared sending flag.
  m_records = std::make_unique<Json::Value>();
  m_command = std::make_unique<CHttpCommand>();
  m_sending = false;
  m_url = url;
  m_version = version;
  m_product = product;
  // The machine description is read once here and copied into every record.
  m_os = GetOsName() + (platform::Is64BitSystem() ? k64BitSuffix : k32BitSuffix);
  m_mac = GetMacAddress();
  m_ip = GetLocalIp();
  return true;
}

void DownloadLog::AddRecord(const ProtoValue& report) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Reports are dropped while the URL is empty (before InitStatistics, or after it got "") or
  // while no array exists (before InitStatistics or after Uninit).
  if (m_url.empty() || !m_records) return;
  m_records->append(BuildRecord(report));
  Upload();
}

// Converts the report to JSON text and parses it back, then adds the machine and time members.
Json::Value DownloadLog::BuildRecord(const ProtoValue& report) const {
  std::wstring text;
  ProtoValueJsonConvertor::ToJsonText(report, text);
  Json::Value record;
  Json::Reader reader;
  // On a parse failure record stays null, and the isObject check below replaces it with an empty
  // object.
  reader.parse(WideToUtf8(text), record);
  // A report that is not a map would make no object to carry the members.
  if (!record.isObject()) record = Json::Value(Json::objectValue);
  // These members overwrite any same-named keys that came from the report.
  record["upload_platform"] = "PC";
  record["product_id"] = WideToUtf8(m_product);
  record["login_ip"] = m_ip;
  record["mac"] = WideToUtf8(m_mac);
  record["os"] = WideToUtf8(m_os);
  record["version"] = WideToUtf8(m_version);
  record["id"] = Json::Value(static_cast<Json::UInt>(m_id));
  // Wall-clock milliseconds divided by 1000 give the seconds that FormatTime formats.
  record["ftime"] = WideToUtf8(FormatTime(platform::WallClockMs() / 1000));
  return record;
}

bool DownloadLog::Upload() {
  if (!m_command || m_sending) return false;
  // An empty queue sends nothing and returns false.
  if (m_records->empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  Json::StyledWriter writer;
  // This text is both the "data" field and the signed bytes, so it must not change between signing
  // and sending.
  const std::string data = writer.write(*m_records);
  if (!data.empty()) {
    m_command->ClearFormFields();
    std::string signedBytes = m_key + data;
    MD5 digest(reinterpret_cast<const unsigned char*>(signedBytes.data()), signedBytes.size());
    const std::wstring sign = Utf8ToWide(digest.hex_digest());
    m_command->AddFormField("sign", WideToAnsi(sign));
    m_command->AddFormField("data", data);
    // m_sending is set only when SendPost accepted the post, and OnUploadDone clears it later with
    // this object as user.
    if (m_command->SendPost(std::string(), m_url, &DownloadLog::OnUploadDone, this)) m_sending = true;
    LOG_INFO(L"发送网络日志统计 url:%s data:%s sign:%s", m_url.c_str(), Utf8ToWide(data).c_str(), sign.c_str());
  }
  *m_records = Json::Value(Json::arrayValue);
  return true;
}

// This only logs the result and ends the sending state; nothing is retried, and the next AddRecord
// sends whatever queued meanwhile.
void DownloadLog::OnUploadDone(void* user, const std::string& body, int32_t errorType, int32_t errorCode) {
  LOG_INFO(L"下载日志统计上传结果 %d:%d %s", errorType, errorCode, Utf8ToWide(body).c_str());
  auto* log = static_cast<DownloadLog*>(user);
  std::lock_guard<std::recursive_mutex> lock(log->m_lock);
  log->m_sending = false;
}

void DownloadLog::Uninit() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_records.reset();
  m_command.reset();
  // The dropped command never completes, so nothing else would end the sending state.
  m_sending = false;
}

// Forwards to the singleton, whose first use also connects the report sink.
bool InitStatistics(const wchar_t* product, const wchar_t* url, const wchar_t* version) {
  return DownloadLog::Instance().InitStatistics(product, url, version);
}
