#pragma once
// A download event as a source raises it and a listener reads it. The five kinds share one
// struct; ToValue and FromValue are the one place where an event becomes the ProtoValue map that
// travels through CDAEventCenter and back, each kind with its own keys and no others.
//
//   DownloadEvent::SourceRetry(this, FilePath(), et, ec, attempts).Raise();    // a source
//   const DownloadEvent event = DownloadEvent::FromValue(type, *data);        // a listener

#include <string>

#include "commonlib/core/ProtoValue.h"

class CDownloadPeer;

enum DownloadEventType {
  DAE_RANGE_COMPLETED = 5,    // "peer", "full_name"; et/ec: the block's result
  DAE_SOURCE_RESOLVED = 6,    // "peer", "full_name", "server_ip"
  DAE_SOURCE_REDIRECTED = 7,  // "peer", "full_name", "log_name", "location"
  DAE_SOURCE_IP_CHANGED = 8,  // "peer", "old_server_ip", "server_ip"
  DAE_SOURCE_RETRY = 9,       // "peer", "full_name", "et", "ec", "times"
};

struct DownloadEvent {
  static DownloadEvent RangeCompleted(CDownloadPeer* peer, const std::wstring& fullName);
  static DownloadEvent SourceResolved(CDownloadPeer* peer, const std::wstring& fullName,
                                      const std::wstring& serverIp);
  static DownloadEvent SourceRedirected(CDownloadPeer* peer, const std::wstring& fullName,
                                        const std::wstring& logName, const std::wstring& location);
  static DownloadEvent SourceIpChanged(CDownloadPeer* peer, const std::wstring& oldServerIp,
                                       const std::wstring& serverIp);
  static DownloadEvent SourceRetry(CDownloadPeer* peer, const std::wstring& fullName, int et, int ec, int times);

  static bool IsDownloadEvent(int type) { return type >= DAE_RANGE_COMPLETED && type <= DAE_SOURCE_RETRY; }

  // The map of the kind's keys. "peer" holds the source object's address as an Integer: the
  // listeners' interface carries nothing else that could name the source.
  ProtoValue ToValue() const;
  // Reads the kind's keys leniently: a missing or mistyped key reads as 0 or "".
  static DownloadEvent FromValue(int type, const ProtoValue& data);

  // Dispatches the event on the calling thread; et/ec are the block's result of a
  // DAE_RANGE_COMPLETED and 0, 0 for the other kinds.
  void Raise(int et = 0, int ec = 0) const;

  int type = 0;
  CDownloadPeer* peer = nullptr;
  std::wstring fullName;  // the source's file path; informative, routing does not use it
  std::wstring serverIp;
  std::wstring oldServerIp;
  std::wstring logName;
  std::wstring location;
  // DAE_SOURCE_RETRY: the error that caused the retry and the retry's number.
  int retryEt = 0;
  int retryEc = 0;
  int retryTimes = 0;
};
