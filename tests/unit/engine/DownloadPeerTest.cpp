// Source speed sampling, the download events and their centre, and the HTTP source's own
// bookkeeping without a transport.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/peer/DAEventCenter.h"
#include "commonlib/peer/DownloadEvent.h"
#include "commonlib/peer/HttpDownloadPeer.h"
#include "commonlib/peer/SpeedMeter.h"
#include "platform/Clock.h"

namespace {

// Sample divides the bytes added since the previous sample by the milliseconds since then and
// returns the mean of the kept samples. Here 3,000,000 bytes over the 1,500 ms since tick 1000
// give 2,000,000/s. A further second with no bytes adds a sample of 0, so the mean falls to
// 1,000,000.
TEST(SpeedMeterTest, AveragesTheLastTenSamples) {
  // The meters read time through platform::TickCount, and this clock moves it only through SetTick
  // and Advance.
  platform::ManualClock clock;
  clock.SetTick(1000);
  SpeedMeter meter;
  meter.AddBytes(3000000);
  clock.Advance(1500);
  EXPECT_EQ(meter.Sample(), 2000000u);
  clock.Advance(1000);
  EXPECT_EQ(meter.Sample(), 1000000u);  // samples 2,000,000 and 0

  // This meter starts where the clock now stands. Its eleven samples show that only the last ten
  // count: with the 11,000/s sample kept, the mean would be 21,000/11, about 1,909, so 1,000 shows
  // the first sample was dropped.
  SpeedMeter eleven;
  eleven.AddBytes(11000);  // the first sample is 11,000/s, then ten of 1,000/s
  clock.Advance(1000);
  eleven.Sample();
  for (int i = 0; i < 10; ++i) {
    eleven.AddBytes(1000);
    clock.Advance(1000);
    eleven.Sample();
  }
  EXPECT_EQ(eleven.AverageSpeed(), 1000u);
}

// A sample taken with no time elapsed counts as 0 instead of dividing by zero. Here 1,000 bytes
// over a second give 1,000, then 1,000 more bytes in the same millisecond add a 0, so the mean is
// 500.
TEST(SpeedMeterTest, SameMillisecondSampleIsZero) {
  platform::ManualClock clock;
  clock.SetTick(5000);
  SpeedMeter meter;
  meter.AddBytes(1000);
  clock.Advance(1000);
  EXPECT_EQ(meter.Sample(), 1000u);
  meter.AddBytes(1000);
  EXPECT_EQ(meter.Sample(), 500u);  // samples 1000 and 0
}

// Records each call as id * 100 + type, so 105 reads as listener 1 receiving event 5. onEvent lets
// a test act from inside the dispatch.
struct Recorder : DAEventListener {
  std::vector<int>* calls;
  int id;
  std::function<void()> onEvent;
  Recorder(std::vector<int>* c, int i) : calls(c), id(i) {}
  void OnEvent(int type, int et, int ec, const ProtoValue* data) override {
    calls->push_back(id * 100 + type);
    if (onEvent) onEvent();
  }
};

// The centre is a process-wide singleton, so both recorders must be removed before they leave
// scope. Here the first listener's callback removes them during the first dispatch.
TEST(DAEventCenterTest, ListenersRemovedDuringDispatchStillGetTheEvent) {
  CDAEventCenter& center = CDAEventCenter::Instance();
  std::vector<int> calls;
  Recorder first(&calls, 1), second(&calls, 2);
  center.AddListener(&first);
  center.AddListener(&first);  // registered once
  center.AddListener(&second);
  first.onEvent = [&] {
    center.RemoveListener(&first);
    center.RemoveListener(&second);
  };
  ProtoValue data;
  // Dispatch works from the listeners as they stood when it began. The second was removed by the
  // first's callback yet still receives event 5, and the repeated AddListener did not make the
  // first run twice.
  center.Dispatch(5, 0, 0, &data);
  EXPECT_EQ(calls, (std::vector<int>{105, 205}));
  // Event 6 finds no listener, so nothing is appended.
  center.Dispatch(6, 0, 0, &data);
  EXPECT_EQ(calls.size(), 2u);
}

// A minimal concrete source whose only use is to give events a peer pointer and a file path. It
// never fetches.
class IdlePeer : public CDownloadPeer {
 public:
  IdlePeer() : CDownloadPeer(L"C:\\f.bin.kvdt") {}
  bool StartBlock(RequestBlock*) override { return false; }
  void Stop() override {}
  bool IsP2P() override { return false; }
};

// Collects the keys of a map value so a test can compare exactly which keys an event wrote.
std::set<std::wstring> KeysOf(const ProtoValue& value) {
  std::set<std::wstring> keys;
  for (const auto& [key, item] : value.map()) keys.insert(key);
  return keys;
}

TEST(DownloadEventTest, EachKindCarriesItsOwnKeysAndReadsBack) {
  IdlePeer peer;
  const std::wstring path = peer.FilePath();
  struct Case {
    DownloadEvent event;
    std::set<std::wstring> keys;
  };
  const Case cases[] = {
      {DownloadEvent::RangeCompleted(&peer, path), {L"peer", L"full_name"}},
      {DownloadEvent::SourceResolved(&peer, path, L"10.0.0.1"), {L"peer", L"full_name", L"server_ip"}},
      {DownloadEvent::SourceRedirected(&peer, path, L"10.0.0.1", L"http://b/f"),
       {L"peer", L"full_name", L"log_name", L"location"}},
      {DownloadEvent::SourceIpChanged(&peer, L"10.0.0.1", L"10.0.0.2"), {L"peer", L"old_server_ip", L"server_ip"}},
      {DownloadEvent::SourceRetry(&peer, path, 5, 28, 2), {L"peer", L"full_name", L"et", L"ec", L"times"}},
  };
  // Fields a kind does not write stay at their defaults on both sides. Comparing every field
  // therefore also checks that nothing extra is read back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.type);
    const ProtoValue value = c.event.ToValue();
    EXPECT_EQ(KeysOf(value), c.keys);
    // The peer travels as an integer, and FromValue turns that integer back into the same pointer.
    EXPECT_EQ(value.get(L"peer").type(), ProtoValue::Integer);
    const DownloadEvent back = DownloadEvent::FromValue(c.event.type, value);
    EXPECT_EQ(back.type, c.event.type);
    EXPECT_EQ(back.peer, static_cast<CDownloadPeer*>(&peer));
    EXPECT_EQ(back.fullName, c.event.fullName);
    EXPECT_EQ(back.serverIp, c.event.serverIp);
    EXPECT_EQ(back.oldServerIp, c.event.oldServerIp);
    EXPECT_EQ(back.logName, c.event.logName);
    EXPECT_EQ(back.location, c.event.location);
    EXPECT_EQ(back.retryEt, c.event.retryEt);
    EXPECT_EQ(back.retryEc, c.event.retryEc);
    EXPECT_EQ(back.retryTimes, c.event.retryTimes);
  }
}

// FromValue reads a key only when it has the expected type. The text peer gives nullptr, the text
// et gives 0, the integer ec reads as 28, and the absent times and full_name give 0 and empty.
TEST(DownloadEventTest, MissingOrMistypedKeysReadAsNothing) {
  ProtoValue data;
  data[L"peer"] = L"not a number";
  data[L"et"] = L"5";
  data[L"ec"] = 28;
  const DownloadEvent event = DownloadEvent::FromValue(DAE_SOURCE_RETRY, data);
  EXPECT_EQ(event.peer, nullptr);
  EXPECT_EQ(event.retryEt, 0);
  EXPECT_EQ(event.retryEc, 28);
  EXPECT_EQ(event.retryTimes, 0);
  EXPECT_EQ(event.fullName, L"");
}

TEST(DownloadEventTest, RaiseHandsTheEncodedEventToListeners) {
  IdlePeer peer;
  // Copies the event data so that it can be decoded after Raise has returned.
  struct Catcher : DAEventListener {
    int type = 0, et = -1, ec = -1;
    ProtoValue data;
    void OnEvent(int t, int e, int c, const ProtoValue* d) override {
      type = t;
      et = e;
      ec = c;
      data = *d;
    }
  } catcher;
  CDAEventCenter::Instance().AddListener(&catcher);
  // Raise hands listeners the event's own type, the et and ec given here, and its encoded map.
  DownloadEvent::RangeCompleted(&peer, peer.FilePath()).Raise(4, 2008);
  // Removed before the catcher leaves scope, because the centre outlives the test.
  CDAEventCenter::Instance().RemoveListener(&catcher);
  EXPECT_EQ(catcher.type, DAE_RANGE_COMPLETED);
  EXPECT_EQ(catcher.et, 4);
  EXPECT_EQ(catcher.ec, 2008);
  EXPECT_EQ(DownloadEvent::FromValue(catcher.type, catcher.data).peer, static_cast<CDownloadPeer*>(&peer));
}

// Without the download transport a source cannot begin: StartBlock says so and the source stays
// busy with the block (the task then removes it). Its work time runs from that first StartBlock.
TEST(HttpDownloadPeerTest, WithoutTransportStartBlockFailsBusyAndCountsWorkTime) {
  // Time stands still until Advance, so each TakeWorkTime below equals the advance since the
  // previous take.
  platform::ManualClock clock;
  clock.SetTick(1000);
  CHttpDownloadPeer peer("", L"http://dl.example/f.bin", L"C:\\f.bin.kvdt", L"", 0, false);
  EXPECT_EQ(peer.Phase(), PeerPhase::kIdle);
  EXPECT_EQ(peer.TakeWorkTime(platform::TickCount()), 0u);  // no block yet
  RequestBlock block;
  // Without a transport StartBlock returns false, yet the source still takes the block and enters
  // kFetching.
  EXPECT_FALSE(peer.StartBlock(&block));
  EXPECT_EQ(peer.Phase(), PeerPhase::kFetching);
  EXPECT_TRUE(peer.IsBusy());
  EXPECT_EQ(peer.Block(), &block);
  clock.Advance(2500);
  // Each take returns the time since the previous take and restarts from now: 2,500 ms, then only
  // the further 400.
  EXPECT_EQ(peer.TakeWorkTime(platform::TickCount()), 2500u);
  clock.Advance(400);
  EXPECT_EQ(peer.TakeWorkTime(platform::TickCount()), 400u);
  peer.Stop();
  EXPECT_EQ(peer.Block(), nullptr);
  EXPECT_TRUE(peer.IsBusy());  // Stop leaves the phase: the task destroys a source it stops while busy
}

// A redirect's header block moves the source to the resolved Location; a Location of another
// scheme is refused, and a redirect without one leaves the URL as it was.
TEST(HttpDownloadPeerTest, RedirectHeaderBlockMovesTheSourceOnlyToAnHttpLocation) {
  constexpr wchar_t kUrl[] = L"http://dl.example/files/f.bin";
  struct Case {
    const char* name;
    int32_t status;
    const wchar_t* location;  // null: no Location header
    const wchar_t* url;       // the source's URL afterwards
  } cases[] = {
      {"absolute", 302, L"https://mirror.example/f.bin", L"https://mirror.example/f.bin"},
      {"relative to the host", 301, L"/other/g.bin", L"http://dl.example/other/g.bin"},
      {"relative to the folder", 307, L"g.bin", L"http://dl.example/files/g.bin"},
      {"no Location", 302, nullptr, kUrl},
      {"empty Location", 303, L"", kUrl},
      {"file scheme", 301, L"file:///etc/passwd", kUrl},
  };
  for (const Case& c : cases) {
    CHttpDownloadPeer peer("", kUrl, L"C:\\f.bin.kvdt", L"", 0, false);
    // A Content-Type header sits beside Location to show that only Location moves the source.
    ProtoValue headers(ProtoValue::Map);
    headers[L"Content-Type"] = std::wstring(L"text/html");
    if (c.location) headers[L"Location"] = std::wstring(c.location);
    // A relative Location resolves against the current URL. A leading slash replaces the whole
    // path, and a bare name replaces only the last segment (files/f.bin becomes files/g.bin). An
    // empty or missing Location, or a file scheme, leaves the URL unchanged.
    peer.OnHeader(c.status, headers);
    EXPECT_EQ(peer.GetUrl(), c.url) << c.name;
  }
}

}  // namespace
