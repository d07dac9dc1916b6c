#pragma once
// The server-address list handed to every download, and its switch at start-up: the probe host
// is resolved through the maker's spare name servers, and the single address of the answer is a
// code that selects one of five built-in lists. Lists are dotted IPv4 addresses joined with ";".
// Main thread only.

#include <cstdint>
#include <map>
#include <string>

class MainApp;

class ServerList {
 public:
  static ServerList& Instance();

  // From the build settings: spare name servers, probe host, the five lists by code; the current
  // list starts as the list of code "4.4.4.4".
  ServerList();

  const std::wstring& SpareNameServers() const { return m_spareNameServers; }
  const std::wstring& ProbeHost() const { return m_probeHost; }
  // A copy: a download keeps the list it started with.
  std::wstring CurrentServers() const { return m_currentServers; }
  const std::map<std::wstring, std::wstring>& CodeMap() const { return m_codeMap; }

  // Queues the look-up of the probe host on the network-tool thread, with OnSpareDNSResult as its
  // result function and app as its context. False when it was not started.
  bool StartSpareLookUp(MainApp* app);

  // The look-up's answer (see OnSpareDNSResult).
  void ApplySpareAnswer(int32_t code, void* context, const std::string& name, const std::string& result);

 private:
  std::wstring m_spareNameServers;
  std::wstring m_probeHost;
  std::wstring m_currentServers;
  std::map<std::wstring, std::wstring> m_codeMap;
};

// The look-up's result function, on the main thread: the process-wide list takes the mapped list
// when the answer is exactly one known code; anything else leaves it as it is.
void OnSpareDNSResult(int32_t code, void* context, const std::string& name, const std::string& result);
