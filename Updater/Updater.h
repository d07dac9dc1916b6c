#pragma once
// One attempt to bring the launcher's installer package onto the disk: fetch the install
// information (three addresses in turn, HTTPS first), hand the package to the download engine,
// relay its progress, retry once when the finished file could not be moved into place, and tell
// the listener every outcome.
//
// Main thread only. The HTTP command and the download engine call the static callbacks; each only
// stores its data and posts a message to the job's message-only helper window, so the job's work
// always runs from a fresh loop turn and may stop the command or cancel the download. The
// callbacks' context is the helper window's handle, never the job: after Stop the window is gone
// and late callbacks find nothing.
//
// The window's use:
//   CUpdater job(dir, listener, 0);
//   job.CreateHelperWindow();
//   if (CreateDir(dir)) job.FetchInstallInfo();
//   ...retry timer: job.ResetAddressIndex(); job.FetchInstallInfo();
//   job.Stop();   // before destruction

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Updater/IGameEventListener.h"
#include "Updater/InstallInfoSignature.h"
#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/HttpCommand.h"
#include "platform/EventLoop.h"

class CUpdater {
 public:
  static constexpr uint32_t kInstallInfoMessage = platform::kFirstUserMessage + 1000;
  static constexpr uint32_t kProgressMessage = platform::kFirstUserMessage + 1001;
  static constexpr uint32_t kDownloadDoneMessage = platform::kFirstUserMessage + 1002;
  static constexpr wchar_t kPackageName[] = L"kvinstaller.exe";
  static constexpr wchar_t kInstallInfoPath[] = L"/kvminiinstall.txt";
  static constexpr wchar_t kDownloadFailedText[] = L"安装失败";

  // Where downloads take their server-address list from (";"-joined IPv4 addresses). The
  // application sets it to its current list; unset, downloads use the URL's host only.
  using ServerListSource = std::function<std::wstring()>;
  static void SetServerListSource(ServerListSource source);

  // The third argument is accepted and not used.
  CUpdater(const std::wstring& directory, IGameEventListener* listener, int32_t unused);
  // Stops the job when the owner has not.
  ~CUpdater();
  CUpdater(const CUpdater&) = delete;
  CUpdater& operator=(const CUpdater&) = delete;

  // 0 or the system error code of the class registration or window creation.
  uint32_t CreateHelperWindow();
  // Asks the address at the address index and moves the index on.
  void FetchInstallInfo();
  // Aborts the fetch, cancels the download (keeping its resume data), destroys the helper window.
  void Stop();

  // The window's retry timer starts over from the first address.
  void ResetAddressIndex() { m_addressIndex = 0; }
  int32_t AddressIndex() const { return m_addressIndex; }
  size_t AddressCount() const { return m_addresses.size(); }
  const std::vector<std::wstring>& Addresses() const { return m_addresses; }

  // Writes the reply text to fileName (UTF-16LE with a byte-order mark) and reads the values of
  // section "Install" from it. False without changing any value: the file could not be written
  // (et 1, ec the file error), or a public key is set and the signature is missing or wrong
  // (et kErrorTypeUser, ec kUserInstallInfoUnauthenticated).
  bool ParseInstallInfo(const std::wstring& fileName, int32_t& et, int32_t& ec);

  // The install information of the last accepted reply.
  const std::wstring& Url() const { return m_url; }
  const std::wstring& Md5() const { return m_md5; }
  const std::wstring& SizeText() const { return m_sizeText; }
  const std::wstring& Version() const { return m_version; }
  const std::wstring& CdnHost() const { return m_cdnHost; }
  int64_t CdnSpeedThreshold() const { return m_cdnSpeedThreshold; }

  const std::wstring& Directory() const { return m_directory; }
  const std::wstring& TargetPath() const { return m_targetPath; }
  const std::wstring& AttemptName() const { return m_attemptName; }
  const std::string& DownloadOptions() const { return m_downloadOptions; }
  bool IsDownloading() const { return m_downloading; }
  platform::WindowHandle HelperWindow() const { return m_helperWindow; }
  const std::wstring& HelperClassName() const { return m_helperClassName; }

  // Completion of the install-information GET (the context is the helper window).
  static void OnInstallInfoReply(void* context, const std::string& body, int32_t et, int32_t ec);
  // The download task's callbacks (the context is the helper window).
  static void OnDownloadProgressCallback(int32_t context, int64_t total, int64_t completed, int32_t speed);
  static void OnDownloadDoneCallback(int32_t context, int et, int ec);

  // Test seams: other addresses than the build's update hosts, another public key than the
  // build's, the command (for its retry pause).
  void SetAddresses(std::vector<std::wstring> addresses) { m_addresses = std::move(addresses); }
  void SetInstallInfoSignature(InstallInfoSignature signature) { m_signature = std::move(signature); }
  CHttpCommand& Command() { return m_command; }

 private:
  static intptr_t WindowProcedure(platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
  static CUpdater* JobOf(platform::WindowHandle window);
  static void PostToWindow(platform::WindowHandle window, uint32_t message, int32_t et, int32_t ec);

  void OnInstallInfoMessage(int32_t et, int32_t ec);
  void OnProgressMessage();
  void OnDownloadDoneMessage(int32_t et, int32_t ec);
  bool StartPackageDownload(const std::wstring& suffix);
  bool WriteReplyFile(const std::wstring& fileName, int32_t& et, int32_t& ec);
  bool AddressesRemain() const { return m_addressIndex >= 0 && static_cast<size_t>(m_addressIndex) < m_addresses.size(); }
  std::wstring LastAddress() const;

  std::wstring m_replyText;
  ProtoValue m_progress;
  platform::WindowHandle m_helperWindow = platform::WindowHandle::kNone;
  std::vector<std::wstring> m_addresses;
  int32_t m_addressIndex = 0;
  CHttpCommand m_command;
  bool m_downloading = false;
  std::wstring m_directory;
  std::wstring m_helperClassName;
  IGameEventListener* m_listener = nullptr;  // not owned
  std::wstring m_url;
  std::wstring m_md5;
  std::wstring m_sizeText;
  std::wstring m_version;
  std::wstring m_cdnHost;
  int64_t m_cdnSpeedThreshold = 0;
  std::wstring m_targetPath;
  std::wstring m_attemptName;
  std::string m_downloadOptions;
  InstallInfoSignature m_signature;
};
