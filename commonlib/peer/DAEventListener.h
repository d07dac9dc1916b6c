#pragma once
// Receiver of download events (DownloadEvent.h: the types and their data).

class ProtoValue;

class DAEventListener {
 public:
  virtual ~DAEventListener() = default;
  // data is borrowed for the call only.
  virtual void OnEvent(int type, int et, int ec, const ProtoValue* data) = 0;
};
