/*
 * Owns the command and download transports as file-level pairs of workshop and manager. Start
 * creates whichever half is missing, and stop frees whichever half exists. Because each half is
 * checked for null, repeated starts or stops do nothing. Both functions always return true.
 */
#include "commonlib/http/Transports.h"

#include <memory>

#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"

namespace {

struct Transport {
  std::unique_ptr<CCurlWorkshop> workshop;
  std::unique_ptr<CHttpMgr> manager;
};

Transport g_command;
Transport g_download;

bool StartTransport(Transport& transport) {
  if (!transport.workshop) {
    transport.workshop = std::make_unique<CCurlWorkshop>();
    // Init runs before CreateThread, so the thread starts on an initialised workshop.
    transport.workshop->Init();
    transport.workshop->CreateThread();
  }
  if (!transport.manager) transport.manager = std::make_unique<CHttpMgr>(CHttpMgr::kDefaultLimit);
  return true;
}

bool StopTransport(Transport& transport) {
  if (transport.workshop) {
    // The thread is ended, waiting with no time limit, before UnInit frees the handles it uses.
    transport.workshop->DestroyThread(CSimpleThread::kInfinite);
    transport.workshop->UnInit();
    transport.workshop.reset();
  }
  if (transport.manager) {
    // Requests are detached rather than deleted before the manager is freed.
    transport.manager->ClearRequests();
    transport.manager.reset();
  }
  return true;
}

}  // namespace

bool StartCommandTransport() { return StartTransport(g_command); }
bool StopCommandTransport() { return StopTransport(g_command); }
bool StartDownloadTransport() { return StartTransport(g_download); }
bool StopDownloadTransport() { return StopTransport(g_download); }

CCurlWorkshop* CommandCurlWorkshop() { return g_command.workshop.get(); }
CHttpMgr* CommandHttpMgr() { return g_command.manager.get(); }
CCurlWorkshop* DownloadCurlWorkshop() { return g_download.workshop.get(); }
CHttpMgr* DownloadHttpMgr() { return g_download.manager.get(); }

bool IsCommandRegistered(const CHttpBase* request) {
  return g_command.manager && g_command.manager->IsRegistered(request);
}

void ServiceTransports(bool checkTimeouts) {
  if (checkTimeouts) {
    // The download manager goes before the command manager, both for time-outs and for wakes.
    if (g_download.manager) g_download.manager->CheckTimeouts();
    if (g_command.manager) g_command.manager->CheckTimeouts();
  }
  if (g_download.manager) g_download.manager->WakeWaitingRequests();
  if (g_command.manager) g_command.manager->WakeWaitingRequests();
}
