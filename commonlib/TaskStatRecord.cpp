/*
 * Collects per-task statistics in two shapes: Content and Restore carry event lines, network
 * entries and the per-address byte and active-time counters through a resume-file map, while
 * SetTaskFigures and BuildReport fill m_report for upload. Counters grow only through
 * SaturatingAdd, so values restored from a file cannot make later additions overflow. BuildReport
 * reads the same lines and counters, pairing bytes with active time per address to derive speeds.
 * It rebuilds "log" on every call and keeps the figure keys already written.
 */
#include "commonlib/TaskStatRecord.h"

#include <cstdint>

#include "commonlib/ProtoValueReaders.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"

namespace {

// An empty string also passes, so an empty domain gets no Nslookup line.
bool IsDigitsAndDots(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c != L'.' && (c < L'0' || c > L'9')) return false;
  }
  return true;
}

template <class Map>
ProtoValue CounterMap(const Map& counters) {
  ProtoValue map(ProtoValue::Map);
  for (const auto& [address, value] : counters) map[address] = value;
  return map;
}

template <class Map>
void RestoreCounters(const ProtoValue& source, Map& counters) {
  for (const auto& [address, value] : source.map()) {
    // Non-integer values are skipped; a restored address replaces any count already under that key
    // rather than adding to it.
    if (value.type() == ProtoValue::Integer) counters[address] = value.integer();
  }
}

// Counters restored from a resume file may hold any value: arithmetic on them must not overflow.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  // On overflow the result clamps toward b's sign: INT64_MAX plus 5 gives INT64_MAX, and INT64_MIN
  // plus -5 gives INT64_MIN.
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

int64_t PerSecond(int64_t bytes, int64_t ms) {
  if (ms == 0) return 0;
  // The product is formed in 128 bits so bytes times 1000 cannot overflow: 5,000,000 bytes over
  // 2,000 ms gives 2,500,000 per second.
  return static_cast<int64_t>(static_cast<__int128>(bytes) * 1000 / ms);
}

}  // namespace

TaskStatRecord::TaskStatRecord() : m_report(ProtoValue::Map) {}

TaskStatRecord::~TaskStatRecord() = default;

void TaskStatRecord::AddEventLine(const std::wstring& kind, const std::wstring& message) {
  const std::wstring time = FormatTime(platform::WallClockMs() / 1000);
  m_lines.push_back(FormatW(L"[%s] [%s] %s", time.c_str(), kind.c_str(), message.c_str()));
}

void TaskStatRecord::AddBytes(const std::wstring& address, int64_t count) {
  if (address.empty()) return;
  // operator[] creates a zero entry for a new address, so the first call stores count itself.
  m_bytes[address] = SaturatingAdd(m_bytes[address], count);
}

void TaskStatRecord::AddActiveTime(const std::wstring& address, int64_t ms) {
  if (address.empty()) return;
  m_activeMs[address] = SaturatingAdd(m_activeMs[address], ms);
}

ProtoValue TaskStatRecord::Content() const {
  ProtoValue content(ProtoValue::Map);
  if (!m_lines.empty()) {
    ProtoValue& lines = content[L"tl"];
    for (const std::wstring& line : m_lines) lines.append(line);
  }
  if (!m_network.empty()) {
    ProtoValue& entries = content[L"nt"];
    for (const NetworkEntry& entry : m_network) {
      ProtoValue item(ProtoValue::Map);
      item[L"time"] = static_cast<int64_t>(entry.time);
      item[L"domain"] = entry.domain;
      item[L"ping"] = entry.ping;
      item[L"traceroot"] = entry.traceroot;
      item[L"nslookup"] = entry.nslookup;
      entries.append(std::move(item));
    }
  }
  if (!m_bytes.empty()) content[L"ws"] = CounterMap(m_bytes);
  if (!m_activeMs.empty()) content[L"it"] = CounterMap(m_activeMs);
  return content;
}

void TaskStatRecord::Restore(const ProtoValue& content) {
  // Lines and entries are appended after any already held, not replacing them.
  for (const ProtoValue& line : content.get(L"tl").list()) {
    if (line.type() == ProtoValue::String) m_lines.push_back(line.string());
  }
  for (const ProtoValue& item : content.get(L"nt").list()) {
    if (item.type() != ProtoValue::Map) continue;
    NetworkEntry entry;
    // The stored integer is cut to 32 bits to fit NetworkEntry's time field.
    entry.time = static_cast<uint32_t>(IntegerOf(item.get(L"time")));
    entry.domain = StringOf(item.get(L"domain"));
    entry.ping = StringOf(item.get(L"ping"));
    entry.traceroot = StringOf(item.get(L"traceroot"));
    entry.nslookup = StringOf(item.get(L"nslookup"));
    m_network.push_back(std::move(entry));
  }
  RestoreCounters(content.get(L"ws"), m_bytes);
  RestoreCounters(content.get(L"it"), m_activeMs);
}

void TaskStatRecord::SetTaskFigures(const TaskFigures& figures) {
  const int64_t seconds = figures.elapsedMs / 1000;
  m_report[L"size"] = figures.size;
  m_report[L"download_size"] = figures.downloadSize;
  // Under one second reports 1: elapsedMs 800 gives seconds 0, so 1, while avg_speed still uses
  // milliseconds, so 4,000 bytes over 800 ms gives 5,000.
  m_report[L"time_comsuming"] = seconds == 0 ? int64_t{1} : seconds;
  m_report[L"avg_speed"] = PerSecond(figures.downloadSize, figures.elapsedMs);
  m_report[L"status"] = static_cast<int64_t>(figures.status);
  m_report[L"is_cdn"] = static_cast<int64_t>(figures.isCdn ? 1 : 0);
}

const ProtoValue& TaskStatRecord::BuildReport() {
  // The log is a list of three one-key maps in fixed order: speeds, event lines, network analysis.
  ProtoValue log(ProtoValue::List);
  ProtoValue speeds(ProtoValue::Map);
  speeds[L"下载源速度分析"] = SpeedLines();
  log.append(std::move(speeds));
  ProtoValue events(ProtoValue::Map);
  ProtoValue& lines = events[L"下载日志"];
  lines = ProtoValue(ProtoValue::List);
  for (const std::wstring& line : m_lines) lines.append(line);
  log.append(std::move(events));
  ProtoValue network(ProtoValue::Map);
  network[L"网络分析"] = NetworkLines();
  log.append(std::move(network));
  m_report[L"log"] = std::move(log);
  return m_report;
}

ProtoValue TaskStatRecord::SpeedLines() const {
  ProtoValue lines(ProtoValue::List);
  for (const auto& [address, bytes] : m_bytes) {
    auto active = m_activeMs.find(address);
    // An address with bytes but no active time gives no speed line; the seconds shown are ms /
    // 1000 truncated, so 2,500 ms shows 2.
    if (active == m_activeMs.end()) continue;
    const int64_t ms = active->second;
    const int64_t speed = PerSecond(bytes, ms);
    lines.append(FormatW(L"源:%s,下载速度%s/秒，耗时%d秒", address.c_str(), FormatSize(speed, true).c_str(),
                         static_cast<int>(ms / 1000)));
  }
  return lines;
}

ProtoValue TaskStatRecord::NetworkLines() const {
  ProtoValue lines(ProtoValue::List);
  for (const NetworkEntry& entry : m_network) {
    lines.append(FormatW(L"[%s]对%s网络分析：", FormatTime(entry.time).c_str(), entry.domain.c_str()));
    lines.append(FormatW(L"Ping:%s", entry.ping.c_str()));
    lines.append(FormatW(L"TraceRoute:%s", entry.traceroot.c_str()));
    // Each entry yields four lines, or three when the domain is only digits and dots.
    if (!IsDigitsAndDots(entry.domain)) lines.append(FormatW(L"Nslookup:%s", entry.nslookup.c_str()));
  }
  return lines;
}
