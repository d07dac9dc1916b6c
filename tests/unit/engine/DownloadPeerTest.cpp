// Source speed sampling and the download event centre.

#include <gtest/gtest.h>

#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/peer/DAEventCenter.h"
#include "commonlib/peer/SpeedMeter.h"
#include "platform/Clock.h"

namespace {

TEST(SpeedMeterTest, AveragesTheLastTenSamples) {
  platform::ManualClock clock;
  clock.SetTick(1000);
  SpeedMeter meter;
  meter.AddBytes(3000000);
  clock.Advance(1500);
  EXPECT_EQ(meter.Sample(), 2000000u);
  clock.Advance(1000);
  EXPECT_EQ(meter.Sample(), 1000000u);  // samples 2,000,000 and 0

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
  center.Dispatch(5, 0, 0, &data);
  EXPECT_EQ(calls, (std::vector<int>{105, 205}));
  center.Dispatch(6, 0, 0, &data);
  EXPECT_EQ(calls.size(), 2u);
}

}  // namespace
