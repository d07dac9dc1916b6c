#include "app/MainApp.h"

#include "BuildSettings.h"
#include "Updater/Updater.h"
#include "app/CommandLine.h"
#include "app/ServerList.h"
#include "commonlib/DownloadEngine.h"
#include "commonlib/http/Transports.h"
#include "commonlib/logger/DownloadLog.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/util/StringUtils.h"
#include "platform/EventLoop.h"

namespace {

constexpr uint32_t kServiceTimerPeriodMs = 500;
constexpr wchar_t kStatisticsVersion[] = L"1.0.2|zuzi_doraruvuru";
constexpr wchar_t kStatisticsProduct[] = L"zuzi_doraruvuru";

}  // namespace

MainApp& MainApp::Instance() {
  static MainApp instance;
  return instance;
}

MainApp::MainApp()
    : m_channelId(BuildSettings::kCHANNEL_ID),
      m_statisticsUrl(std::wstring(L"http://") + BuildSettings::kSTAT_HOST + L":8080/api/ql/data/rece_download_data") {}

void MainApp::ApplyCommandLine(const CommandLine& commandLine) {
  std::wstring value;
  if (commandLine.GetOption(L'i', value)) m_gameId = static_cast<int32_t>(static_cast<uint32_t>(ToInt64(value)));
  if (commandLine.HasOption(L'h')) m_hide = true;
  if (commandLine.GetOption(L'r', value)) m_launchAfterInstall = static_cast<uint32_t>(ToInt64(value)) != 0;
}

bool MainApp::Init(CMainDlg* window) {
  m_mainWindow = window;
  if (!m_mainThreadInitialised) {
    m_mainThreadInitialised = true;
    InitMainThreadTasks();
  }
  if (!m_servicesStarted) {
    m_servicesStarted = true;
    StartCommandTransport();
    StartDownloadEngine();
    m_serviceTimer = platform::SetThreadTimer(kServiceTimerPeriodMs, [this](uintptr_t) { OnServiceTimer(); });
    // Every package download takes the server list current at its start.
    CUpdater::SetServerListSource([] { return ServerList::Instance().CurrentServers(); });
  }
  // The id option reaches the window only while it is created, so at this moment the window's
  // game id is still the build's: the statistics texts always carry the build's game id.
  BuildStatisticsTexts(ToInt(BuildSettings::kGAME_ID));
  InitStatistics(m_statisticsProduct.c_str(), m_statisticsUrl.c_str(), m_statisticsVersion.c_str());
  StartSpareNameLookUp();
  return true;
}

void MainApp::BuildStatisticsTexts(int32_t windowGameId) {
  m_statisticsVersion = kStatisticsVersion;
  m_statisticsProduct = kStatisticsProduct;
  if (windowGameId == 0) return;
  m_statisticsVersion = FormatW(L"%s|GameId:%d", kStatisticsVersion, windowGameId);
  m_statisticsProduct = FormatW(L"%s|id:%d", kStatisticsProduct, windowGameId);
}

void MainApp::StartSpareNameLookUp() {
  // A look-up that cannot start leaves the default server list in force.
  ServerList::Instance().StartSpareLookUp(this);
}

void MainApp::OnServiceTimer() {
  ServiceTransports(m_serviceTick % 2 == 0);
  ++m_serviceTick;
}

bool MainApp::Uninit() {
  m_mainWindow = nullptr;
  DownloadLog::Instance().Uninit();
  if (m_servicesStarted) {
    StopCommandTransport();
    StopDownloadEngine();
    platform::KillThreadTimer(m_serviceTimer);
    m_serviceTimer = 0;
    m_servicesStarted = false;
  }
  ShutdownMainThreadTasks();
  m_mainThreadInitialised = false;
  return true;
}
