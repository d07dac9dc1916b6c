/*
 * Checks the application object in two ways. First, how a game id is folded into the two
 * statistics texts. Second, how Init brings up the command and download HTTP managers, the
 * main-thread task window, the download log's settings and a repeating service timer, and how
 * Uninit takes all of them down again. The second test runs a nested event loop to let the timer
 * fire, then checks that no tick arrives after Uninit. A second Init after Uninit must succeed, so
 * shutdown must leave none of these globals set.
 */
#include "app/MainApp.h"

#include <gtest/gtest.h>

#include "BuildSettings.h"
#include "commonlib/http/Transports.h"
#include "commonlib/logger/DownloadLog.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "platform/EventLoop.h"
#include "tests/support/TestNetwork.h"

namespace {

// Zero means no id. Any nonzero id, negative ones included, adds GameId:N to the version text and
// id:N to the product text. A fresh MainApp per case keeps the texts of one case from carrying
// into the next.
TEST(MainAppTest, StatisticsTextsCarryTheGameIdOnlyWhenItIsSet) {
  struct Case {
    int gameId;
    const wchar_t* version;
    const wchar_t* product;
  } cases[] = {
      {0, L"1.0.2|zuzi_doraruvuru", L"zuzi_doraruvuru"},
      {23, L"1.0.2|zuzi_doraruvuru|GameId:23", L"zuzi_doraruvuru|id:23"},
      {-5, L"1.0.2|zuzi_doraruvuru|GameId:-5", L"zuzi_doraruvuru|id:-5"},
  };
  for (const auto& c : cases) {
    MainApp app;
    app.BuildStatisticsTexts(c.gameId);
    EXPECT_EQ(app.StatisticsVersion(), c.version);
    EXPECT_EQ(app.StatisticsProduct(), c.product);
  }
}

TEST(MainAppTest, InitStartsServicesInOrderAndUninitStopsThemAgain) {
  // Init starts the spare name look-up: its queries stay inside a private network.
  if (!kvtest::EnterTestNetwork()) GTEST_SKIP() << kvtest::TestNetworkSkipReason();
  MainApp app;
  EXPECT_EQ(app.StatisticsUrl(), std::wstring(L"http://") + BuildSettings::kSTAT_HOST + L":8080/api/ql/data/rece_download_data");
  ASSERT_TRUE(app.Init(nullptr));
  EXPECT_TRUE(app.ServicesStarted());
  EXPECT_NE(CommandHttpMgr(), nullptr);
  EXPECT_NE(DownloadHttpMgr(), nullptr);
  EXPECT_NE(MainThreadTaskWindow(), platform::WindowHandle::kNone);
  // The build's game id reaches the statistics, whatever the id option says.
  EXPECT_EQ(DownloadLog::Instance().Version(), L"1.0.2|zuzi_doraruvuru|GameId:23");
  EXPECT_EQ(DownloadLog::Instance().Url(), app.StatisticsUrl());

  // The service timer ticks every 500 ms.
  platform::RunNestedLoop([&] { return app.ServiceTick() >= 3; }, 5000);
  EXPECT_GE(app.ServiceTick(), 3u);

  ASSERT_TRUE(app.Uninit());
  EXPECT_FALSE(app.ServicesStarted());
  EXPECT_EQ(CommandHttpMgr(), nullptr);
  EXPECT_EQ(DownloadHttpMgr(), nullptr);
  EXPECT_EQ(MainThreadTaskWindow(), platform::WindowHandle::kNone);
  const uint32_t ticks = app.ServiceTick();
  // 700 ms is longer than one 500 ms period, so a timer still running would have ticked at least
  // once.
  platform::RunNestedLoop([] { return false; }, 700);
  EXPECT_EQ(app.ServiceTick(), ticks) << "the service timer is gone after Uninit";

  // After Uninit the services can be started again.
  ASSERT_TRUE(app.Init(nullptr));
  EXPECT_NE(CommandHttpMgr(), nullptr);
  EXPECT_NE(MainThreadTaskWindow(), platform::WindowHandle::kNone);
  ASSERT_TRUE(app.Uninit());
}

}  // namespace
