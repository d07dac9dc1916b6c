/*
 * Builds download events with one factory per kind, each setting only its kind's fields. It also
 * converts events to and from the ProtoValue map that Raise hands to CDAEventCenter. ToValue and
 * FromValue switch on the same kinds with the same keys, so a kind added to one needs the same
 * keys in the other, and HasFullName decides for both whether "full_name" is present.
 */
#include "commonlib/peer/DownloadEvent.h"

#include <cstdint>

#include "commonlib/ProtoValueReaders.h"
#include "commonlib/peer/DAEventCenter.h"

namespace {

// The pointer passes through intptr_t so it fits an Integer; DecodePeer reverses the conversion,
// and the result names an object only within this process.
int64_t EncodePeer(CDownloadPeer* peer) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(peer)); }

CDownloadPeer* DecodePeer(const ProtoValue& value) {
  // A missing "peer" reads as 0, which yields a null peer.
  return reinterpret_cast<CDownloadPeer*>(static_cast<intptr_t>(IntegerOf(value)));
}

// Only DAE_SOURCE_IP_CHANGED carries no file path.
bool HasFullName(int type) { return type != DAE_SOURCE_IP_CHANGED; }

}  // namespace

// The block's et/ec are not stored in the event; they are passed to Raise.
DownloadEvent DownloadEvent::RangeCompleted(CDownloadPeer* peer, const std::wstring& fullName) {
  DownloadEvent event;
  event.type = DAE_RANGE_COMPLETED;
  event.peer = peer;
  event.fullName = fullName;
  return event;
}

DownloadEvent DownloadEvent::SourceResolved(CDownloadPeer* peer, const std::wstring& fullName,
                                            const std::wstring& serverIp) {
  DownloadEvent event;
  event.type = DAE_SOURCE_RESOLVED;
  event.peer = peer;
  event.fullName = fullName;
  event.serverIp = serverIp;
  return event;
}

DownloadEvent DownloadEvent::SourceRedirected(CDownloadPeer* peer, const std::wstring& fullName,
                                              const std::wstring& logName, const std::wstring& location) {
  DownloadEvent event;
  event.type = DAE_SOURCE_REDIRECTED;
  event.peer = peer;
  event.fullName = fullName;
  event.logName = logName;
  event.location = location;
  return event;
}

DownloadEvent DownloadEvent::SourceIpChanged(CDownloadPeer* peer, const std::wstring& oldServerIp,
                                             const std::wstring& serverIp) {
  DownloadEvent event;
  event.type = DAE_SOURCE_IP_CHANGED;
  event.peer = peer;
  event.oldServerIp = oldServerIp;
  event.serverIp = serverIp;
  return event;
}

DownloadEvent DownloadEvent::SourceRetry(CDownloadPeer* peer, const std::wstring& fullName, int et, int ec,
                                         int times) {
  DownloadEvent event;
  event.type = DAE_SOURCE_RETRY;
  event.peer = peer;
  event.fullName = fullName;
  event.retryEt = et;
  event.retryEc = ec;
  event.retryTimes = times;
  return event;
}

ProtoValue DownloadEvent::ToValue() const {
  ProtoValue data(ProtoValue::Map);
  // Every kind carries "peer".
  data[L"peer"] = EncodePeer(peer);
  if (HasFullName(type)) data[L"full_name"] = fullName;
  // DAE_RANGE_COMPLETED and unknown types fall to default and carry only "peer" and, where
  // HasFullName allows, "full_name".
  switch (type) {
    case DAE_SOURCE_RESOLVED:
      data[L"server_ip"] = serverIp;
      break;
    case DAE_SOURCE_REDIRECTED:
      data[L"log_name"] = logName;
      data[L"location"] = location;
      break;
    case DAE_SOURCE_IP_CHANGED:
      data[L"old_server_ip"] = oldServerIp;
      data[L"server_ip"] = serverIp;
      break;
    case DAE_SOURCE_RETRY:
      // Widened to int64_t to be stored as Integer values; FromValue reads them back with IntOf.
      data[L"et"] = static_cast<int64_t>(retryEt);
      data[L"ec"] = static_cast<int64_t>(retryEc);
      data[L"times"] = static_cast<int64_t>(retryTimes);
      break;
    default:
      break;
  }
  return data;
}

// The kind comes from the dispatch's type argument, because the map itself holds no type.
DownloadEvent DownloadEvent::FromValue(int type, const ProtoValue& data) {
  DownloadEvent event;
  event.type = type;
  event.peer = DecodePeer(data.get(L"peer"));
  if (HasFullName(type)) event.fullName = StringOf(data.get(L"full_name"));
  switch (type) {
    case DAE_SOURCE_RESOLVED:
      event.serverIp = StringOf(data.get(L"server_ip"));
      break;
    case DAE_SOURCE_REDIRECTED:
      event.logName = StringOf(data.get(L"log_name"));
      event.location = StringOf(data.get(L"location"));
      break;
    case DAE_SOURCE_IP_CHANGED:
      event.oldServerIp = StringOf(data.get(L"old_server_ip"));
      event.serverIp = StringOf(data.get(L"server_ip"));
      break;
    case DAE_SOURCE_RETRY:
      event.retryEt = IntOf(data.get(L"et"));
      event.retryEc = IntOf(data.get(L"ec"));
      event.retryTimes = IntOf(data.get(L"times"));
      break;
    default:
      break;
  }
  return event;
}

// data lives on this stack frame until Dispatch returns, which matches the listener's rule that
// data is borrowed for the call only.
void DownloadEvent::Raise(int et, int ec) const {
  const ProtoValue data = ToValue();
  CDAEventCenter::Instance().Dispatch(type, et, ec, &data);
}
