// The server-address list: the built-in lists and their switch by the spare look-up's answer.

#include "app/ServerList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "commonlib/util/StringUtils.h"
#include "tests/support/StderrCapture.h"

namespace {

// Splits a semicolon-separated address list into its items, so lists can be compared item by item.
std::vector<std::wstring> Items(const std::wstring& list) {
  std::vector<std::wstring> items;
  Split(list, L";", items);
  return items;
}

// Its address is passed to the spare-answer handlers as their context pointer; its value is never
// read here.
int g_context = 0;

}  // namespace

TEST(ServerList, BuiltInListsKeepTheirRelations) {
  ServerList list;
  const auto& codes = list.CodeMap();
  ASSERT_EQ(codes.size(), 5u);
  std::vector<std::wstring> common = Items(codes.at(L"3.3.3.3"));
  std::vector<std::wstring> start = Items(list.CurrentServers());
  ASSERT_EQ(common.size(), 2u);
  ASSERT_EQ(start.size(), 4u);
  for (const auto& [code, addresses] : codes) {
    std::vector<std::wstring> items = Items(addresses);
    ASSERT_GE(items.size(), 2u) << code;
    EXPECT_TRUE(std::equal(common.begin(), common.end(), items.begin())) << "begins with the common two: " << code;
  }
  EXPECT_EQ(codes.at(L"4.4.4.4"), list.CurrentServers());

  std::vector<std::wstring> swapped = start;
  std::swap(swapped[2], swapped[3]);
  EXPECT_EQ(Items(codes.at(L"1.1.1.1")), swapped);

  std::vector<std::wstring> nine = Items(codes.at(L"9.9.9.9"));
  ASSERT_EQ(nine.size(), 5u);
  EXPECT_TRUE(std::equal(start.begin(), start.end(), nine.begin()));
  std::vector<std::wstring> spare = Items(list.SpareNameServers());
  ASSERT_EQ(spare.size(), 4u);
  EXPECT_EQ(nine[4], spare[3]);

  std::vector<std::wstring> two = Items(codes.at(L"2.2.2.2"));
  ASSERT_EQ(two.size(), 4u);
  for (size_t i = 2; i < 4; ++i) {
    for (const auto& [code, addresses] : codes) {
      if (code == L"2.2.2.2") continue;
      std::vector<std::wstring> other = Items(addresses);
      EXPECT_EQ(std::count(other.begin(), other.end(), two[i]), 0) << "found only in 2.2.2.2: " << two[i];
    }
  }
  EXPECT_GE(list.ProbeHost().size(), 3u);
}

// Only a zero code with a result that is exactly one known code switches the list, and it logs the
// switch line with the new list text. A trailing semicolon, a repeated or second code, or an
// unknown code logs success but changes nothing. An empty result or a nonzero code logs only the
// failure line.
TEST(ServerList, OnlyASingleKnownCodeSwitchesTheList) {
  struct Case {
    int32_t code;
    std::string result;
    const wchar_t* switchedTo;  // code whose list becomes current; null: unchanged
    const char* logged;
  };
  const std::vector<Case> cases = {
      {0, "3.3.3.3", L"3.3.3.3", "解析ip列表为:"},
      {0, "9.9.9.9", L"9.9.9.9", "解析ip列表为:"},
      {0, "4.4.4.4", L"4.4.4.4", "解析ip列表为:"},
      {0, "2.2.2.2;", nullptr, "OnSpareDNSResult 解析成功"},
      {0, "1.1.1.1;1.1.1.1", nullptr, "OnSpareDNSResult 解析成功"},
      {0, "3.3.3.3;2.2.2.2", nullptr, "OnSpareDNSResult 解析成功"},
      {0, "5.5.5.5", nullptr, "OnSpareDNSResult 解析成功"},
      {0, "", nullptr, "dns_result_callback OnSpareDNSResult 失败 code:0, domain:probe.host ,id:0x"},
      {-1, "", nullptr, "dns_result_callback OnSpareDNSResult 失败 code:-1, domain:probe.host ,id:0x"},
      {-1, "3.3.3.3", nullptr, "OnSpareDNSResult 失败"},
  };
  for (const Case& c : cases) {
    ServerList list;
    std::wstring before = list.CurrentServers();
    kvtest::StderrCapture log;
    list.ApplySpareAnswer(c.code, &g_context, "probe.host", c.result);
    std::wstring expected = c.switchedTo ? list.CodeMap().at(c.switchedTo) : before;
    EXPECT_EQ(list.CurrentServers(), expected) << c.code << " " << c.result;
    EXPECT_EQ(log.Count(c.logged), 1u) << c.code << " " << c.result << "\n" << log.Text();
    size_t switchLines = log.Count("解析ip列表为:");
    EXPECT_EQ(switchLines, c.switchedTo ? 1u : 0u) << c.result;
    if (c.switchedTo) {
      EXPECT_EQ(log.Count("解析ip列表为:" + WideToUtf8(expected)), 1u);
    }
    if (c.code != 0 || c.result.empty()) {
      EXPECT_EQ(log.Count("解析成功"), 0u) << "only the failure line";
    }
  }
}

TEST(ServerList, DownloadStartedBeforeTheAnswerKeepsItsList) {
  ServerList& list = ServerList::Instance();
  std::wstring heldByEarlierDownload = list.CurrentServers();
  OnSpareDNSResult(0, &g_context, "probe.host", "3.3.3.3");
  EXPECT_EQ(heldByEarlierDownload, list.CodeMap().at(L"4.4.4.4"));
  EXPECT_EQ(list.CurrentServers(), list.CodeMap().at(L"3.3.3.3"));
}
