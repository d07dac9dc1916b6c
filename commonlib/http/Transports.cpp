#include "commonlib/http/Transports.h"

#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"

namespace {

struct Transport {
  CCurlWorkshop* workshop = nullptr;
  CHttpMgr* manager = nullptr;
};

Transport g_command;
Transport g_download;

bool StartTransport(Transport& transport) {
  if (!transport.workshop) {
    transport.workshop = new CCurlWorkshop();
    transport.workshop->Init();
    transport.workshop->CreateThread();
  }
  if (!transport.manager) transport.manager = new CHttpMgr(CHttpMgr::kDefaultLimit);
  return true;
}

bool StopTransport(Transport& transport) {
  if (transport.workshop) {
    transport.workshop->DestroyThread(CSimpleThread::kInfinite);
    transport.workshop->UnInit();
    delete transport.workshop;
    transport.workshop = nullptr;
  }
  if (transport.manager) {
    transport.manager->ClearRequests();
    delete transport.manager;
    transport.manager = nullptr;
  }
  return true;
}

}  // namespace

bool StartCommandTransport() { return StartTransport(g_command); }
bool StopCommandTransport() { return StopTransport(g_command); }
bool StartDownloadTransport() { return StartTransport(g_download); }
bool StopDownloadTransport() { return StopTransport(g_download); }

CCurlWorkshop* CommandCurlWorkshop() { return g_command.workshop; }
CHttpMgr* CommandHttpMgr() { return g_command.manager; }
CCurlWorkshop* DownloadCurlWorkshop() { return g_download.workshop; }
CHttpMgr* DownloadHttpMgr() { return g_download.manager; }

bool IsCommandRegistered(const CHttpBase* request) {
  return g_command.manager && g_command.manager->IsRegistered(request);
}

void ServiceTransports(bool checkTimeouts) {
  if (checkTimeouts) {
    if (g_download.manager) g_download.manager->CheckTimeouts();
    if (g_command.manager) g_command.manager->CheckTimeouts();
  }
  if (g_download.manager) g_download.manager->WakeWaitingRequests();
  if (g_command.manager) g_command.manager->WakeWaitingRequests();
}
