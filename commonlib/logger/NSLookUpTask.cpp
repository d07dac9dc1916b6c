/*
 * Runs the name look-up on the tool thread. A single DnsClient shares the task's stop flag, is
 * opened once and is queried with each server in turn until one resolves or a stop is requested.
 * The joined A records, or code -1, are then posted back.
 */
#include "commonlib/logger/NSLookUpTask.h"

#include <vector>

#include "commonlib/http/DnsClient.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Network.h"

bool CNSLookUpTask::Run() {
  DnsClient client;
  client.SetStopFlag(StopFlag());
  bool opened = client.Open();
  std::vector<std::string> servers;
  SplitBySemicolon(m_servers, servers);
  std::vector<std::string> addresses;
  std::vector<std::string> cnames;
  bool resolved = false;
  for (const std::string& server : servers) {
    if (!opened || resolved || StopRequested()) break;
    uint32_t address = platform::Ipv4FromText(server);
    if (address == platform::kIpv4None) continue;
    uint32_t elapsed = 0;
    resolved = client.Query(Host(), address, addresses, &cnames, elapsed);
  }
  client.Close();
  // This is also reached when Open failed or no usable server was listed.
  if (!resolved) {
    PostToolResult(*this, -1, std::string());
    return false;
  }
  std::string result;
  for (const std::string& address : addresses) {
    if (!result.empty()) result += ';';
    result += address;
  }
  PostToolResult(*this, 0, result);
  return true;
}
