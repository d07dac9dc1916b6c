/*
 * Checks how CommandLine turns an argv array into options and error state, and how
 * MainApp::ApplyCommandLine maps those options onto the game id, hide and launch settings. The
 * table test builds each argv through Parse, which puts an executable path in front. It then
 * compares the app's three settings with the parser's error code and text. Separate tests cover an
 * empty argv, the collecting rows for plain arguments and unknown switches, a first element that
 * is itself a switch, and the length cap on error text.
 */
#include "app/CommandLine.h"
#include "app/MainApp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One expected outcome per argument list; errorCode is what ErrorCodeValue() returns, which the
// rows give as 0 for no error, 1 for a missing option value and 2 for an unknown switch.
struct Case {
  std::vector<std::wstring> args;  // without the executable's path
  int gameId;
  bool hide;
  bool launch;
  int errorCode;
  std::wstring errorText;
};

// Puts a fixed executable path first so the row's arguments start at argv[1]; the pointers borrow
// from args, so args must stay alive at least until the constructor returns.
CommandLine Parse(const std::vector<std::wstring>& args) {
  std::vector<const wchar_t*> argv{L"C:\\dl\\kvsetup.exe"};
  for (const auto& a : args) argv.push_back(a.c_str());
  return CommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLineTest, OptionsApplyAsTheTableSays) {
  // The rows expect values to keep only their low 32 bits, so 4294967303 gives id 7, and -r
  // 4294967296 turns launching off just as -r 0 and -r x do. They also expect the first -i to win,
  // empty, blank and plain arguments to be skipped, and switches to be case-sensitive. Options
  // before a missing value still apply, while an unknown switch stops parsing, so a later -h is
  // lost.
  const Case cases[] = {
      {{}, 0, false, true, 0, L""},
      {{L"-i", L"7"}, 7, false, true, 0, L""},
      {{L"--id", L"7"}, 7, false, true, 0, L""},
      {{L"-identity", L"7"}, 7, false, true, 0, L""},
      {{L"--hide", L"--id", L"7", L"--run", L"0"}, 7, true, false, 0, L""},
      {{L"-r", L"2"}, 0, false, true, 0, L""},
      {{L"-r", L"x"}, 0, false, false, 0, L""},
      {{L"-r", L"4294967296"}, 0, false, false, 0, L""},
      {{L"-i"}, 0, false, true, 1, L"--id requires at least 1 and at most 1 args, yours: 0"},
      {{L"-h", L"-i"}, 0, true, true, 1, L"--id requires at least 1 and at most 1 args, yours: 0"},
      {{L"-i", L"5", L"6"}, 5, false, true, 0, L""},
      {{L"-i", L"", L"5"}, 5, false, true, 0, L""},
      {{L"-i", L"  ", L"5"}, 5, false, true, 0, L""},
      {{L"-h", L"3"}, 0, true, true, 0, L""},
      {{L"/S", L"-", L"--", L"-h"}, 0, true, true, 0, L""},
      {{L"-x", L"-h"}, 0, false, true, 2, L"unrecognized option -x"},
      {{L"--ID", L"7"}, 0, false, true, 2, L"unrecognized option --ID"},
      {{L"-i", L"3", L"-i", L"4"}, 3, false, true, 0, L""},
      {{L"-i", L"4294967303"}, 7, false, true, 0, L""},  // low 32 bits
      {{L"-i", L"abc"}, 0, false, true, 0, L""},
  };
  for (const auto& c : cases) {
    std::wstring joined;
    for (const auto& a : c.args) joined += L"[" + a + L"]";
    // Labels any failure with the row's arguments in brackets, so empty and blank arguments stay
    // visible.
    SCOPED_TRACE(std::string(joined.begin(), joined.end()));
    CommandLine cl = Parse(c.args);
    MainApp app;
    app.ApplyCommandLine(cl);
    EXPECT_EQ(app.GameId(), c.gameId);
    EXPECT_EQ(app.Hide(), c.hide);
    EXPECT_EQ(app.LaunchAfterInstall(), c.launch);
    EXPECT_EQ(cl.ErrorCodeValue(), c.errorCode);
    EXPECT_EQ(cl.ErrorText(), c.errorText);
  }
}

TEST(CommandLineTest, NoArgumentsIsAnError) {
  // A zero count with a null argv must give the no-arguments error rather than reading argv.
  CommandLine none(0, nullptr);
  EXPECT_EQ(none.ErrorCodeValue(), CommandLine::kNoArguments);
  EXPECT_EQ(none.ErrorText(), L"no args were found");
  EXPECT_FALSE(none.HasOption(L'h'));
}

TEST(CommandLineTest, PlainArgumentsAndUnknownSwitchesAreCollected) {
  CommandLine cl = Parse({L"/S", L"a"});
  std::wstring v;
  // "/S" opens an occurrence of the collecting row that takes the following plain argument.
  ASSERT_TRUE(cl.GetOption(L'n', v));
  EXPECT_EQ(v, L"a");

  CommandLine bad = Parse({L"-h", L"-q", L" x ", L"y", L"-i", L"3"});
  EXPECT_TRUE(bad.HasOption(L'h'));
  // The unknown switch itself is stored under key 0, and the plain arguments after it are not read
  // as values.
  ASSERT_TRUE(bad.GetOption(0, v));
  EXPECT_EQ(v, L"-q");
  EXPECT_FALSE(bad.HasOption(L'i'));  // parsing stopped at the unknown switch
}

TEST(CommandLineTest, FirstElementIsParsedWhenItIsASwitch) {
  // No executable path here, so argv[0] must be parsed as an option like any other.
  const wchar_t* argv[] = {L"-h", L"-i", L"9"};
  CommandLine cl(3, argv);
  MainApp app;
  app.ApplyCommandLine(cl);
  EXPECT_TRUE(app.Hide());
  EXPECT_EQ(app.GameId(), 9);
}

TEST(CommandLineTest, LongErrorTextIsCut) {
  std::wstring longSwitch = L"-" + std::wstring(300, L'z');
  CommandLine cl = Parse({L"-h", longSwitch});
  EXPECT_EQ(cl.ErrorCodeValue(), CommandLine::kUnrecognizedOption);
  // Error text is cut to 127 characters, whatever the length of the switch that caused it.
  EXPECT_EQ(cl.ErrorText().size(), 127u);
}

}  // namespace
