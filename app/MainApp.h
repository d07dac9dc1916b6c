#pragma once
// The application object: start-up options, and the start and stop of the shared services in
// their order (main-thread tasks, command transport, download engine, service timer,
// statistics, spare name look-up).

#include <cstdint>
#include <string>

class CMainDlg;
class CommandLine;

class MainApp {
 public:
  static MainApp& Instance();

  MainApp();

  // Takes the id, hide and run options from the parsed command line.
  void ApplyCommandLine(const CommandLine& commandLine);

  // Called once after the main window object exists, before its native window is created.
  bool Init(CMainDlg* window);
  // Called once after the message loop has ended.
  bool Uninit();

  // The 500 ms service timer: request time-outs every second tick, wake-ups every tick.
  void OnServiceTimer();

  CMainDlg* MainWindow() const { return m_mainWindow; }
  int32_t GameId() const { return m_gameId; }
  bool Hide() const { return m_hide; }
  bool LaunchAfterInstall() const { return m_launchAfterInstall; }
  // The channel id of the string table ("0": none). A test build may set another.
  const std::wstring& ChannelId() const { return m_channelId; }
  void SetChannelId(const std::wstring& id) { m_channelId = id; }
  const std::wstring& StatisticsUrl() const { return m_statisticsUrl; }
  const std::wstring& StatisticsVersion() const { return m_statisticsVersion; }
  const std::wstring& StatisticsProduct() const { return m_statisticsProduct; }
  uint32_t ServiceTick() const { return m_serviceTick; }
  bool ServicesStarted() const { return m_servicesStarted; }

  // The statistics version and product texts for the window's game id at start-up.
  void BuildStatisticsTexts(int32_t windowGameId);

 private:
  void StartSpareNameLookUp();

  CMainDlg* m_mainWindow = nullptr;
  int32_t m_gameId = 0;
  bool m_hide = false;
  bool m_launchAfterInstall = true;
  std::wstring m_channelId;
  std::wstring m_statisticsUrl;
  std::wstring m_statisticsVersion;
  std::wstring m_statisticsProduct;

  bool m_mainThreadInitialised = false;
  bool m_servicesStarted = false;
  uintptr_t m_serviceTimer = 0;
  uint32_t m_serviceTick = 0;
};
