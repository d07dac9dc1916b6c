#pragma once
// The two transports of the process, each one workshop (transfer thread + multi handle) and one
// manager (limit 10): the command transport (install information, statistics posts) and the
// download transport (ranged requests of download sources). Main thread only.
//
//   MainApp::Init:    StartCommandTransport(); ... (the engine start calls StartDownloadTransport)
//   service timer:    ServiceTransports(tick % 2 == 0) every 500 ms tick (first tick even)
//   MainApp::Uninit:  (the engine stop calls StopDownloadTransport) ... StopCommandTransport()
//
// Starting a running transport or stopping a stopped one does nothing. Stopping ends the thread,
// frees every easy handle and the multi handle, posts nothing, and leaves the registered
// requests without manager and workshop.

class CCurlWorkshop;
class CHttpBase;
class CHttpMgr;

bool StartCommandTransport();
bool StopCommandTransport();
bool StartDownloadTransport();
bool StopDownloadTransport();

// Null while the transport is stopped.
CCurlWorkshop* CommandCurlWorkshop();
CHttpMgr* CommandHttpMgr();
CCurlWorkshop* DownloadCurlWorkshop();
CHttpMgr* DownloadHttpMgr();

// True when the request is registered with the command manager.
bool IsCommandRegistered(const CHttpBase* request);

// One tick of the 500 ms service timer: with checkTimeouts (every second tick, the first one
// included) CheckTimeouts of the download then the command manager; always WakeWaitingRequests
// of the download then the command manager.
void ServiceTransports(bool checkTimeouts);
