/*
 * Keeps the process-wide server list, which starts as the default code's list. StartSpareLookUp
 * hands the probe-host look-up to the network-tool thread. The answer comes back through
 * OnSpareDNSResult into ApplySpareAnswer, which switches the list only when the answer is exactly
 * one known code.
 */
#include "app/ServerList.h"

#include <vector>

#include "BuildSettings.h"
#include "commonlib/logger/Log.h"
#include "commonlib/logger/NetToolThread.h"
#include "commonlib/util/StringUtils.h"

namespace {

constexpr size_t kMinProbeHostLength = 3;
constexpr wchar_t kDefaultCode[] = L"4.4.4.4";

// Truncates the context pointer to an unsigned, used only as the hex id in log lines.
unsigned Id(const void* pointer) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)); }

}  // namespace

ServerList& ServerList::Instance() {
  static ServerList instance;
  return instance;
}

ServerList::ServerList()
    : m_spareNameServers(BuildSettings::kSPARE_NAME_SERVERS),
      m_probeHost(BuildSettings::kPROBE_HOST),
      m_codeMap{{L"3.3.3.3", BuildSettings::kSERVERS_3_3_3_3},
                {L"2.2.2.2", BuildSettings::kSERVERS_2_2_2_2},
                {L"1.1.1.1", BuildSettings::kSERVERS_1_1_1_1},
                {L"4.4.4.4", BuildSettings::kSERVERS_4_4_4_4},
                {L"9.9.9.9", BuildSettings::kSERVERS_9_9_9_9}} {
  // The body runs after every member is initialised, so the code map can already be read here.
  m_currentServers = m_codeMap[kDefaultCode];
}

bool ServerList::StartSpareLookUp(MainApp* app) {
  std::string host = WideToAnsi(m_probeHost);
  std::string servers = WideToAnsi(m_spareNameServers);
  // A probe host shorter than three narrow characters is not looked up, so the default list stays.
  if (host.size() < kMinProbeHostLength) return false;
  return StartNameLookUp(app, &CNetToolThread::Instance(), host, servers, &OnSpareDNSResult);
}

void ServerList::ApplySpareAnswer(int32_t code, void* context, const std::string& name, const std::string& result) {
  std::wstring wideName = AnsiToWide(name);
  // A failure code or an empty answer is logged, and the current list stays.
  if (code != 0 || result.empty()) {
    LOG_INFO(L"dns_result_callback OnSpareDNSResult 失败 code:%d, domain:%s ,id:0x%x", code, wideName.c_str(),
             Id(context));
    return;
  }
  std::wstring wideResult = AnsiToWide(result);
  LOG_INFO(L"dns_result_callback OnSpareDNSResult 解析成功 code:%d, domain:%s, ip_list:%s, id:0x%x", code,
           wideName.c_str(), wideResult.c_str(), Id(context));
  std::vector<std::wstring> items;
  Split(wideResult, L";", items);
  if (items.size() != 1) return;
  auto found = m_codeMap.find(items.front());
  if (found == m_codeMap.end()) return;
  m_currentServers = found->second;
  LOG_INFO(L"解析ip列表为:%s", m_currentServers.c_str());
}

// A plain function so it can be passed as a function pointer. It forwards to the singleton.
void OnSpareDNSResult(int32_t code, void* context, const std::string& name, const std::string& result) {
  ServerList::Instance().ApplySpareAnswer(code, context, name, result);
}
