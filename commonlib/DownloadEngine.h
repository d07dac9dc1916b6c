#pragma once
// The download engine's doors for the application. Main thread only.
//
//   StartDownloadEngine();                       // MainApp::Init, after the task window exists
//   DownloadFile(url, ips, cdnHost, cdnSpeed, path, md5, size, options, ctx, onProgress, onDone);
//   CancelDownload(path);                        // the same full path the download was given
//   StopDownloadEngine();                        // MainApp::Uninit, before the task queue ends
//
// Starting starts the download transport and the engine's 1000 ms tick; stopping ends both.

#include <cstdint>
#include <string>

#include "commonlib/DownloadTask.h"

bool StartDownloadEngine();
bool StopDownloadEngine();

// Starts fetching url to fullPath (a Windows-style path) with the parameters of CDownloadTask.
// False when the task could not be built, a download of the same path is already running, or it
// failed at once (the completion callback has then already been called when it finished).
bool DownloadFile(const std::wstring& url, const std::wstring& ipList, const std::wstring& cdnHost,
                  int64_t cdnSpeedThreshold, const std::wstring& fullPath, const std::wstring& fullName,
                  int64_t expectedSize, const std::string& options, int64_t callbackContext,
                  DownloadProgressCallback progress, DownloadCompletionCallback completion);

// Stops the download of fullPath, keeping its resume data; no completion callback follows.
bool CancelDownload(const std::wstring& fullPath);

// The engine's tick (the timer calls it once a second); exposed for tests that drive time.
void DownloadEngineTick();
