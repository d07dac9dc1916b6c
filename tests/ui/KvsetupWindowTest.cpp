// The windows as a user meets them: the real kvsetup (not silent) on a virtual display of the
// test's own, against the local stack, driven with xdotool. Windows are found by their titles and
// clicked at the control positions of the same layouts the program reads; what the screen shows
// is read from the X server (window geometry, pixels), and the texts the pixels cannot tell come
// from the program's paint trace (KV_SCREEN_TRACE, off unless set).
//
// Each test re-runs itself inside tools/stack/run-in-stack.sh (root), in a process-id namespace
// of its own, as the end-to-end install tests do. The program lies at C:\setup\bin\kvsetup of a
// private drive C.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "BuildSettings.h"
#include "commonlib/util/StringUtils.h"
#include "skinui/Layout.h"
#include "skinui/SkinArchive.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScreenDriver.h"
#include "tests/support/TestPaths.h"
#include "tests/support/VirtualDisplay.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStackSkipCode = 77;
constexpr char kMainLayout[] = "InstallPackages.xml";
constexpr char kBoxLayout[] = "MessageBox.xml";
constexpr char kInfoTitle[] = "提示信息";
constexpr char kExitTitle[] = "退出安装";
const std::vector<std::string> kInfoHosts = {"update.kavro.test", "update.kavro2.test"};
constexpr char kSlowPackagePath[] = "/__slow/kvsetup/kvinstaller.exe";
// Limits for what a user would wait for; a loaded machine may take long, an idle one does not.
constexpr auto kAppear = std::chrono::seconds(30);
constexpr auto kInstallLimit = std::chrono::seconds(180);

bool InStack() { return std::getenv("KV_IN_STACK") != nullptr; }

std::string MainTitle() { return WideToUtf8(BuildSettings::kWINDOW_TITLE); }

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// One control as a paint showed it.
struct Painted {
  std::string title;
  std::string name;
  std::map<std::string, std::string> fields;  // text, colour, shown, enabled, selected, page, value

  std::string Field(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? "" : it->second;
  }
};

// The centre of a control of a layout of the embedded skin, arranged after `adjust` has put the
// layout into the state the window shows (page, hidden groups).
struct Point {
  int x = 0;
  int y = 0;
};

std::optional<Point> CentreOf(const std::string& file, const std::wstring& name,
                              const std::function<void(skinui::Layout&)>& adjust = {}) {
  std::string xml;
  if (!skinui::SkinArchive::Embedded().Read(file, xml)) return std::nullopt;
  std::wstring error;
  std::unique_ptr<skinui::Layout> layout = skinui::Layout::Parse(xml, error);
  if (!layout) return std::nullopt;
  if (adjust) adjust(*layout);
  layout->Arrange();
  const skinui::Control* control = layout->Root().Find(name);
  if (!control) return std::nullopt;
  const skinui::Rect& place = control->Position();
  return Point{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
}

std::function<void(skinui::Layout&)> OnPage(int page) {
  return [page](skinui::Layout& layout) {
    if (skinui::Control* tabs = layout.Root().Find(L"tb_main")) tabs->SelectPage(page);
  };
}

std::function<void(skinui::Layout&)> Hiding(std::vector<std::wstring> names) {
  return [names](skinui::Layout& layout) {
    for (const auto& name : names) {
      if (skinui::Control* control = layout.Root().Find(name)) control->SetVisible(false);
    }
  };
}

// What the suite's run inside the stack reported (outside it).
struct InsideRun {
  int status = -1;
  std::string log;
  std::string xml;
};
InsideRun s_inside;

class KvsetupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir = fs::temp_directory_path() /
            ("kv-ui-" + std::string(info->test_suite_name()) + "-" + info->name() + (InStack() ? "-in" : "-out"));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "tmp");
    m_exe = m_dir / "drive_c" / "setup" / "bin" / "kvsetup";
    fs::create_directories(m_exe.parent_path());
  }

  void TearDown() override {
    if (m_run.Pid() > 0 && m_run.Running()) {
      m_run.Signal(SIGKILL);
      m_run.WaitFor(std::chrono::seconds(10));
    }
    m_display.Stop();
    fs::remove_all(m_dir);
  }

  // Outside the stack, the suite's selected tests run once inside it (one stack for them all);
  // each test then reports what its run there found. Inside, the test starts its display.
  static void SetUpTestSuite() {
    s_inside = InsideRun();
    if (InStack() || geteuid() != 0) return;
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    std::string filter;
    for (int i = 0; suite && i < suite->total_test_count(); ++i) {
      if (!suite->GetTestInfo(i)->should_run()) continue;
      filter += std::string(filter.empty() ? "" : ":") + suite->name() + "." + suite->GetTestInfo(i)->name();
    }
    const fs::path dir = fs::temp_directory_path() / "kv-ui-stack";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string stack = kvtest::SourceDir() + "/tools/stack/run-in-stack.sh";
    const std::string xml = (dir / "inside.xml").string();
    s_inside.status = RunToEnd(
        "/usr/bin/unshare",
        {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "--", stack, self, "--gtest_filter=" + filter,
         "--gtest_output=xml:" + xml},
        {"KV_SAMPLE_PACKAGE=" + kvtest::BinaryDir() + "/tools/sample/kvinstaller.exe"}, (dir / "stack.log").string(),
        std::chrono::seconds(1800));
    s_inside.log = ReadWholeFile((dir / "stack.log").string());
    s_inside.xml = ReadWholeFile(xml);
    fs::remove_all(dir);
  }

  bool Inside() {
    if (InStack()) return ResetStack() && StartDisplay();
    ReportInside();
    return false;
  }
  void ReportInside() {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (process-id, mount and network namespaces)";
    if (s_inside.status == kStackSkipCode) GTEST_SKIP() << s_inside.log;
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const size_t start = s_inside.xml.find("<testcase name=\"" + name + "\"");
    if (start == std::string::npos) {
      ADD_FAILURE() << "the run inside the stack did not report this test (exit " << s_inside.status << ")\n"
                    << s_inside.log;
      return;
    }
    // A passed test's element closes itself; a failed one holds its failures.
    const size_t end = s_inside.xml.find("<testcase ", start + 1);
    const std::string record = s_inside.xml.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (record.find("<failure") != std::string::npos) {
      ADD_FAILURE() << "inside the stack:\n" << record << "\n" << s_inside.log;
    } else if (record.find("<skipped") != std::string::npos) {
      GTEST_SKIP() << record;
    }
  }

  // The tests share one stack: each starts from the published sample package and every address up.
  bool ResetStack() {
    Publish({});
    Addresses("up", kInfoHosts);
    return !::testing::Test::HasFatalFailure();
  }

  bool StartDisplay() {
    if (!m_display.Start()) {
      ADD_FAILURE() << m_display.Error();
      return false;
    }
    m_screen.emplace(m_display.Name());
    return true;
  }

  fs::path Drive() const { return m_dir / "drive_c"; }
  std::string TracePath(const std::string& name = "trace") const { return (m_dir / name).string(); }
  std::string LogPath(const std::string& name = "run") const { return (m_dir / (name + ".log")).string(); }
  ScreenDriver& Screen() { return *m_screen; }

  bool Launch(ChildProcess& run, const std::string& trace, const std::string& logName,
              const std::vector<std::string>& extraEnv = {}) {
    if (!fs::exists(m_exe)) fs::copy_file(kvtest::BinaryDir() + "/kvsetup", m_exe);
    std::vector<std::string> env = {"KV_DRIVES=C=" + Drive().string(), "TMPDIR=" + (m_dir / "tmp").string(),
                                    "DISPLAY=" + m_display.Name(), "KV_SCREEN_TRACE=" + trace,
                                    "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return run.Start(m_exe.string(), {m_exe.string()}, env, LogPath(logName));
  }
  // Starts kvsetup and waits for its main window.
  void StartSetup(const std::vector<std::string>& extraEnv = {}) {
    ASSERT_TRUE(Launch(m_run, TracePath(), "run", extraEnv));
    ASSERT_TRUE(WaitFor([&] { return !Screen().Windows(MainTitle()).empty(); }, kAppear)) << ReadWholeFile(LogPath());
  }

  static void Publish(const std::vector<std::string>& options) {
    const std::string script = kvtest::SourceDir() + "/tools/stack/publish-package.sh";
    std::vector<std::string> args = {script};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_EQ(RunToEnd(script, args), 0);
  }
  static void PublishSlow() {
    Publish({"--set", std::string("Url=http://dl.kavro.test") + kSlowPackagePath, "--set",
             std::string("SSLUrl=https://dl.kavro.test") + kSlowPackagePath});
  }
  static void Addresses(const std::string& action, const std::vector<std::string>& targets) {
    const std::string script = kvtest::SourceDir() + "/tools/stack/stack-address.sh";
    std::vector<std::string> args = {script, action};
    args.insert(args.end(), targets.begin(), targets.end());
    ASSERT_EQ(RunToEnd(script, args), 0);
  }

  // ---- the screen -------------------------------------------------------------------------

  std::string WaitWindow(const std::string& title) {
    std::vector<std::string> found;
    WaitFor([&] { return !(found = Screen().Windows(title)).empty(); }, kAppear);
    return found.empty() ? "" : found.front();
  }
  bool WaitGone(const std::string& title) {
    return WaitFor([&] { return Screen().Windows(title).empty(); }, kAppear);
  }
  // Clicks the control of the window with the title, where the layout places it.
  void Click(const std::string& title, const std::string& layout, const std::wstring& name,
             const std::function<void(skinui::Layout&)>& adjust = {}) {
    const std::string window = WaitWindow(title);
    ASSERT_FALSE(window.empty()) << "no window " << title;
    const std::optional<Point> at = CentreOf(layout, name, adjust);
    ASSERT_TRUE(at) << WideToUtf8(name) << " is not in " << layout;
    ASSERT_TRUE(Screen().Click(window, at->x, at->y));
  }
  // Replaces the text of the directory field as a user types it.
  void TypeDirectory(const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(Click(MainTitle(), kMainLayout, L"edit_input", OnPage(1)));
    ASSERT_TRUE(Screen().Key("ctrl+a"));
    ASSERT_TRUE(Screen().Type(text));
  }

  // ---- the trace ----------------------------------------------------------------------------

  std::vector<std::string> TraceLines(const std::string& trace) const {
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(trace));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<Painted> Paints(const std::string& trace) const {
    std::vector<Painted> paints;
    for (const std::string& line : TraceLines(trace)) {
      std::vector<std::string> parts;
      std::istringstream in(line);
      for (std::string part; std::getline(in, part, '\t');) parts.push_back(part);
      if (parts.size() < 3 || parts[0] != "paint") continue;
      Painted painted{parts[1], parts[2], {}};
      for (size_t i = 3; i < parts.size(); ++i) {
        const size_t eq = parts[i].find('=');
        if (eq != std::string::npos) painted.fields[parts[i].substr(0, eq)] = parts[i].substr(eq + 1);
      }
      paints.push_back(std::move(painted));
    }
    return paints;
  }
  // The control as the last paint of its window showed it.
  std::map<std::string, std::string> Shown(const std::string& title, const std::string& name) {
    std::map<std::string, std::string> last;
    for (const Painted& p : Paints(TracePath())) {
      if (p.title == title && p.name == name) last = p.fields;
    }
    return last;
  }
  std::string ShownField(const std::string& title, const std::string& name, const std::string& field) {
    const auto fields = Shown(title, name);
    auto it = fields.find(field);
    return it == fields.end() ? "" : it->second;
  }
  // Waits until the control shows the field's value (the last paint).
  bool WaitShown(const std::string& title, const std::string& name, const std::string& field, const std::string& value) {
    return WaitFor([&] { return ShownField(title, name, field) == value; }, kAppear);
  }
  // Waits until some paint, at any time, showed a text of the control matching the pattern.
  bool WaitPaintedText(const std::string& name, const std::string& pattern, std::chrono::seconds limit = kAppear) {
    const std::regex expected(pattern);
    return WaitFor(
        [&] {
          for (const Painted& p : Paints(TracePath())) {
            if (p.title == MainTitle() && p.name == name && std::regex_match(p.Field("text"), expected)) return true;
          }
          return false;
        },
        limit);
  }
  size_t CountLines(const std::string& line) const {
    size_t count = 0;
    for (const std::string& l : TraceLines(TracePath())) count += l == line;
    return count;
  }
  // The index of the first trace line equal to `line`, or -1.
  long LineIndex(const std::string& line) const {
    const auto lines = TraceLines(TracePath());
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == line) return static_cast<long>(i);
    }
    return -1;
  }

  // ---- the program's end --------------------------------------------------------------------

  // Waits for kvsetup to end: its exit code, or -1.
  int WaitExit(std::chrono::seconds limit = kAppear) {
    if (!m_run.WaitFor(limit)) return -1;
    return m_run.ExitCode();
  }
  // Every launcher-args.txt under the drive, the launcher's record of its starts.
  std::vector<fs::path> LauncherStarts() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(Drive())) {
      if (entry.path().filename() == "launcher-args.txt") found.push_back(entry.path());
    }
    return found;
  }
  std::string Log() const { return ReadWholeFile(LogPath()); }

  fs::path m_dir;
  fs::path m_exe;
  VirtualDisplay m_display;
  std::optional<ScreenDriver> m_screen;
  ChildProcess m_run;
};

// ---- the pages ----------------------------------------------------------------------------------

TEST_F(KvsetupWindowTest, OneClickInstallShowsTheProgressAndEndsWithTheLauncherStarted) {
  if (!Inside()) return;
  ASSERT_NO_FATAL_FAILURE(PublishSlow());
  ASSERT_NO_FATAL_FAILURE(StartSetup());
  const std::string window = WaitWindow(MainTitle());
  const auto geometry = Screen().Geometry(window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 540);
  EXPECT_EQ(geometry->height, 355);
  EXPECT_TRUE(WaitShown(MainTitle(), "opt_agree", "selected", "1"));

  ASSERT_NO_FATAL_FAILURE(Click(MainTitle(), kMainLayout, L"btn_install", OnPage(0)));
  EXPECT_TRUE(WaitShown(MainTitle(), "tb_main", "page", "2"));
  EXPECT_TRUE(WaitPaintedText("lb_speed", "剩余[0-9.]+[KMG]?B @ [0-9.]+[KMG]?B/s", kInstallLimit)) << Log();
  EXPECT_TRUE(WaitPaintedText("lb_download", "安装中", kInstallLimit)) << Log();
  EXPECT_TRUE(WaitPaintedText("lb_speed", "90%", kInstallLimit));

  EXPECT_EQ(WaitExit(kInstallLimit), 0) << Log();
  // The package run's percentage climbs from 90 without going back. Its last step may pass 900
  // and end the timer before "100%" is drawn (steps of 9 from where the counter stood), so the
  // last one shown is 99 or 100.
  std::vector<int> percentages;
  for (const Painted& p : Paints(TracePath())) {
    std::smatch m;
    const std::string text = p.Field("text");
    if (p.name == "lb_speed" && std::regex_match(text, m, std::regex("([0-9]+)%"))) percentages.push_back(std::stoi(m[1]));
  }
  ASSERT_FALSE(percentages.empty());
  EXPECT_EQ(percentages.front(), 90);
  EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));
  EXPECT_GE(percentages.back(), 99);
  EXPECT_LE(percentages.back(), 100);
  EXPECT_TRUE(Screen().Windows(MainTitle()).empty());
  EXPECT_EQ(LauncherStarts().size(), 1u) << Log();
  EXPECT_GE(LineIndex("withdraw\t" + MainTitle()), 0);
}

TEST_F(KvsetupWindowTest, ClearedAgreementShowsTheAgreementBoxAndTheFirstPageStays) {
  if (!Inside()) return;
  ASSERT_NO_FATAL_FAILURE(StartSetup());
  ASSERT_NO_FATAL_FAILURE(Click(MainTitle(), kMainLayout, L"opt_agree", OnPage(0)));
  ASSERT_TRUE(WaitShown(MainTitle(), "opt_agree", "selected", "0"));
  ASSERT_NO_FATAL_FAILURE(Click(MainTitle(), kMainLayout, L"btn_install", OnPage(0)));

  ASSERT_FALSE(WaitWindow(kInfoTitle).empty());
  EXPECT_TRUE(WaitShown(kInfoTitle, "lb_text", "text", "未勾选“同意软件许可协议”。"));
  EXPECT_EQ(ShownField(kInfoTitle, "btn_cancel", "shown"), "0");
  EXPECT_EQ(ShownField(kInfoTitle, "btn_close", "shown"), "1");
  EXPECT_EQ(ShownField(MainTitle(), "tb_main", "page"), "0");

  ASSERT_NO_FATAL_FAILURE(Click(kInfoTitle, kBoxLayout, L"btn_ok", Hiding({L"hlt_btn_0"})));
  EXPECT_TRUE(WaitGone(kInfoTitle));
  EXPECT_EQ(ShownField(MainTitle(), "tb_main", "page"), "0");
  // Escape closes the main window at once, without the exit box.
  ASSERT_TRUE(Screen().Key("Escape"));
  EXPECT_EQ(WaitExit(), 0) << Log();
  EXPECT_EQ(CountLines(std::string("present\t") + kExitTitle), 0u);
}

TEST_F(KvsetupWindowTest, AgreementLinkOpensTheAgreementPageInTheDefaultBrowser) {
  if (!Inside()) return;
  // The desktop's default handler of https addresses: a program that records what it is given.
  const fs::path data = m_dir / "xdg-data";
  const fs::path config = m_dir / "xdg-config";
  const fs::path opened = m_dir / "opened.txt";
  const fs::path browser = m_dir / "browser.sh";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  std::ofstream(browser) << "#!/bin/sh\necho \"$1\" >> " << opened.string() << "\n";
  fs::permissions(browser, fs::perms::owner_all);
  std::ofstream(data / "applications" / "kvtest-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=kvtest-browser.desktop\n";
  ASSERT_NO_FATAL_FAILURE(StartSetup({"XDG_DATA_HOME=" + data.string(), "XDG_CONFIG_HOME=" + config.string()}));

  ASSERT_NO_FATAL_FAILURE(Click(MainTitle(), kMainLayout, L"btn_agreement", OnPage(0)));
  EXPECT_TRUE(WaitFor([&] { return !ReadWholeFile(opened.string()).empty(); }, kAppear)) << Log();
  EXPECT_EQ(ReadWholeFile(opened.string()), "https://" + WideToUtf8(BuildSettings::kAGREEMENT_HOST) + "/xy/\n");
  // The link neither leaves the page nor touches the agreement option.
  EXPECT_EQ(ShownField(MainTitle(), "tb_main", "page"), "0");
  EXPECT_EQ(ShownField(MainTitle(), "opt_agree", "selected"), "1");
  ASSERT_TRUE(Screen().Key("Escape"));
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// Counts the pixels of the rectangle whose colour is within `tolerance` of `rgb` per channel.
int CountColour(const ScreenImage& image, const skinui::Rect& area, uint32_t rgb, int tolerance) {
  int count = 0;
  for (int y = std::max(area.top, 0); y < std::min(area.bottom, image.height); ++y) {
    for (int x = std::max(area.left, 0); x < std::min(area.right, image.width); ++x) {
      const uint32_t p = image.At(x, y);
      bool near = true;
      for (int shift : {16, 8, 0}) {
        near = near && std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) <= tolerance;
      }
      count += near;
    }
  }
  return count;
}

skinui::Rect PlaceOf(const std::wstring& name) {
  std::string xml;
  skinui::SkinArchive::Embedded().Read(kMainLayout, xml);
  std::wstring error;
  auto layout = skinui::Layout::Parse(xml, error);
  OnPage(1)(*layout);
  layout->Arrange();
  const skinui::Control* control = layout->Root().Find(name);
  return control ? control->Position() : skinui::Rect{};
}

TEST_F(KvsetupWindowTest, CustomInstallValidatesEachTypedDirectoryAndBrowsesForOne) {
  if (!Inside()) return;
  ASSERT_NO_FATAL_FAILURE(StartSetup());
  ASSERT_NO_FATAL_FAILURE(Click(MainTitle(), kMainLayout, L"btn_free", OnPage(0)));
  ASSERT_TRUE(WaitShown(MainTitle(), "tb_main", "page", "1"));
  // The chosen directory is in the field and validated at once.
  EXPECT_TRUE(WaitFor([&] { return std::regex_match(ShownField(MainTitle(), "edit_input", "text"),
                                                     std::regex(R"(C:\\.+\\KavroQelm)")); },
                      kAppear))
      << ShownField(MainTitle(), "edit_input", "text");
  EXPECT_EQ(ShownField(MainTitle(), "lb_tip", "colour"), "#FF444343");

  const skinui::Rect tip = PlaceOf(L"lb_tip");
  struct Case {
    const char* typed;
    const char* tipPattern;
    const char* colour;
    const char* install2Enabled;
    uint32_t rgbSeen;  // a colour of the tip's text on the screen
  };
  const Case cases[] = {
      {"Q:\\nowhere", "安装目录无效，请选择正确的目录", "#FFFF0000", "0", 0xFF0000},
      {"C:\\games\\KavroQelm", "所需磁盘空间：150\\.00MB {10}可用磁盘空间：[0-9.]+[KMG]?B", "#FF444343", "1", 0x444343},
      {"C:\\games\\?bad", "安装目录无效，请选择正确的目录", "#FFFF0000", "0", 0xFF0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_NO_FATAL_FAILURE(TypeDirectory(c.typed));
    EXPECT_TRUE(WaitShown(MainTitle(), "edit_input", "text", c.typed));
    EXPECT_TRUE(WaitFor([&] { return std::regex_match(ShownField(MainTitle(), "lb_tip", "text"), std::regex(c.tipPattern)); },
                        kAppear))
        << ShownField(MainTitle(), "lb_tip", "text");
    EXPECT_EQ(ShownField(MainTitle(), "lb_tip", "colour"), c.colour);
    EXPECT_EQ(ShownField(MainTitle(), "btn_install2", "enabled"), c.install2Enabled);
    // The tip's text shows in its colour on the screen, and the other message's colour does not.
    const auto image = Screen().Capture(WaitWindow(MainTitle()));
    ASSERT_TRUE(image);
    EXPECT_GT(CountColour(*image, tip, c.rgbSeen, 40), 0);
    EXPECT_EQ(CountColour(*image, tip, c.rgbSeen == 0xFF0000 ? 0x444343 : 0xFF0000, 40), 0);
  }

  // The folder chooser: the folder typed there comes back with the install folder's name.
  fs::create_directories(Drive() / "picked");
  ASSERT_NO_FATAL_FAILURE(Click(MainTitle(), kMainLayout, L"btn_select", OnPage(1)));
  ASSERT_FALSE(WaitWindow("选择文件夹").empty());
  ASSERT_TRUE(Screen().Type((Drive() / "picked").string() + "/"));
  ASSERT_TRUE(Screen().Key("Return"));
  EXPECT_TRUE(WaitGone("选择文件夹"));
  EXPECT_TRUE(WaitShown(MainTitle(), "edit_input", "text", "C:\\picked\\KavroQelm")) << ShownField(MainTitle(), "edit_input", "text");
  EXPECT_EQ(ShownField(MainTitle(), "btn_install2", "enabled"), "1");

  ASSERT_TRUE(Screen().Key("Escape"));
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// ---- closing --------------------------------------------------------------------------------

TEST_F(KvsetupWindowTest, CloseClickedTwiceShowsOneExitBoxAndOkEndsTheDownload) {
  if (!Inside()) return;
  ASSERT_NO_FATAL_FAILURE(PublishSlow());
  ASSERT_NO_FATAL_FAILURE(StartSetup());
  ASSERT_NO_FATAL_FAILURE(Click(MainTitle(), kMainLayout, L"btn_install", OnPage(0)));
  ASSERT_TRUE(WaitPaintedText("lb_speed", "剩余.+ @ .+/s", kInstallLimit)) << Log();

  const std::string window = WaitWindow(MainTitle());
  const auto close = CentreOf(kMainLayout, L"btn_close", OnPage(2));
  const auto where = Screen().Geometry(window);
  ASSERT_TRUE(close && where);
  ASSERT_TRUE(Screen().Run({"xdotool", "mousemove", "--sync", std::to_string(where->x + close->x),
                            std::to_string(where->y + close->y), "click", "--repeat", "2", "--delay", "60", "1"}));
  ASSERT_FALSE(WaitWindow(kExitTitle).empty());
  EXPECT_TRUE(WaitShown(kExitTitle, "lb_text", "text", "是否退出安装？"));
  EXPECT_EQ(Screen().Windows(kExitTitle).size(), 1u);

  ASSERT_NO_FATAL_FAILURE(Click(kExitTitle, kBoxLayout, L"btn_ok"));
  EXPECT_EQ(WaitExit(), 0) << Log();
  EXPECT_TRUE(Screen().Windows(MainTitle()).empty());
  EXPECT_TRUE(Screen().Windows(kExitTitle).empty());
  EXPECT_EQ(CountLines(std::string("present\t") + kExitTitle), 1u);
  // The download ended with the process: nothing was installed.
  EXPECT_TRUE(LauncherStarts().empty());
  EXPECT_FALSE(fs::exists(Drive() / "ProgramData" / "KavroLaucher.ini"));
}

TEST_F(KvsetupWindowTest, CloseRequestWhileTheExitBoxIsOpenClosesTheBoxThenTheWindow) {
  if (!Inside()) return;
  ASSERT_NO_FATAL_FAILURE(StartSetup());
  ASSERT_NO_FATAL_FAILURE(Click(MainTitle(), kMainLayout, L"btn_close", OnPage(0)));
  ASSERT_FALSE(WaitWindow(kExitTitle).empty());
  // A close request reaches the main window (SIGTERM becomes one).
  ASSERT_TRUE(m_run.Signal(SIGTERM));
  EXPECT_EQ(WaitExit(), 0) << Log();
  const long boxGone = LineIndex(std::string("withdraw\t") + kExitTitle);
  const long mainGone = LineIndex("withdraw\t" + MainTitle());
  EXPECT_GE(boxGone, 0);
  EXPECT_GT(mainGone, boxGone);
}

// ---- questions ------------------------------------------------------------------------------

TEST_F(KvsetupWindowTest, InstalledLauncherIsAskedAboutAndStartedDirectly) {
  if (!Inside()) return;
  const fs::path installed = Drive() / "Games" / "KavroQelm";
  fs::create_directories(installed);
  fs::copy_file(kvtest::BinaryDir() + "/tools/sample/KavroLauncher.exe", installed / "KavroLauncher.exe");
  fs::create_directories(Drive() / "ProgramData");
  std::ofstream(Drive() / "ProgramData" / "KavroLaucher.ini")
      << "[Kavro-Launcher]\nInstallPath=C:\\Games\\KavroQelm\\KavroLauncher.exe\n";
  ASSERT_NO_FATAL_FAILURE(StartSetup());

  ASSERT_FALSE(WaitWindow(kInfoTitle).empty());
  EXPECT_TRUE(WaitShown(kInfoTitle, "lb_text", "text", "您已经安装了KavroQelm，是否覆盖安装？"));
  EXPECT_EQ(ShownField(kInfoTitle, "btn_ok", "text"), "覆盖安装");
  EXPECT_EQ(ShownField(kInfoTitle, "btn_cancel", "text"), "直接启动");
  EXPECT_EQ(ShownField(kInfoTitle, "btn_cancel", "shown"), "1");
  EXPECT_EQ(ShownField(kInfoTitle, "btn_close", "shown"), "0");
  // Escape and Enter leave the box open.
  ASSERT_TRUE(Screen().Key("Escape"));
  ASSERT_TRUE(Screen().Key("Return"));
  EXPECT_FALSE(WaitFor([&] { return Screen().Windows(kInfoTitle).empty(); }, std::chrono::seconds(1)));

  ASSERT_NO_FATAL_FAILURE(Click(kInfoTitle, kBoxLayout, L"btn_cancel", Hiding({L"btn_close"})));
  EXPECT_EQ(WaitExit(), 0) << Log();
  EXPECT_TRUE(WaitFor([&] { return fs::exists(installed / "launcher-args.txt"); }, kAppear));
  EXPECT_EQ(LauncherStarts().size(), 1u);
}

TEST_F(KvsetupWindowTest, NoNetworkShowsOneConnectionBoxWhileTheJobRetries) {
  if (!Inside()) return;
  ASSERT_NO_FATAL_FAILURE(Addresses("down", kInfoHosts));
  ASSERT_NO_FATAL_FAILURE(StartSetup());
  ASSERT_NO_FATAL_FAILURE(Click(MainTitle(), kMainLayout, L"btn_install", OnPage(0)));

  ASSERT_FALSE(WaitWindow(kInfoTitle).empty()) << Log();
  EXPECT_TRUE(WaitShown(kInfoTitle, "lb_text", "text", "连接超时，请检查网络是否正常"));
  EXPECT_EQ(ShownField(kInfoTitle, "btn_ok", "text"), "重试");
  EXPECT_TRUE(std::regex_match(ShownField(kInfoTitle, "lb_code", "text"), std::regex("code:[0-9]+ type:[1-8]")))
      << ShownField(kInfoTitle, "lb_code", "text");
  // The job retries every 5 s behind the open box, and its failures show no second box.
  const auto failures = [&] {
    const std::string log = Log();
    size_t count = 0;
    for (size_t at = log.find("kvminiinstall.txt"); at != std::string::npos; at = log.find("kvminiinstall.txt", at + 1)) ++count;
    return count;
  };
  const size_t before = failures();
  EXPECT_TRUE(WaitFor([&] { return failures() > before; }, std::chrono::seconds(30)));
  EXPECT_EQ(Screen().Windows(kInfoTitle).size(), 1u);
  EXPECT_EQ(CountLines(std::string("present\t") + kInfoTitle), 1u);

  // With the network back, "重试" starts the job again and the install runs to its end.
  ASSERT_NO_FATAL_FAILURE(Addresses("up", kInfoHosts));
  ASSERT_NO_FATAL_FAILURE(Click(kInfoTitle, kBoxLayout, L"btn_ok", Hiding({L"hlt_btn_0"})));
  EXPECT_EQ(WaitExit(kInstallLimit), 0) << Log();
  EXPECT_EQ(LauncherStarts().size(), 1u);
}

TEST_F(KvsetupWindowTest, DamagedPackageShowsTheDamageBoxAndDownloadsAfresh) {
  if (!Inside()) return;
  ASSERT_NO_FATAL_FAILURE(Publish({"--damaged"}));
  ASSERT_NO_FATAL_FAILURE(StartSetup());
  ASSERT_NO_FATAL_FAILURE(Click(MainTitle(), kMainLayout, L"btn_install", OnPage(0)));

  ASSERT_FALSE(WaitWindow(kInfoTitle).empty()) << Log();
  EXPECT_TRUE(WaitShown(kInfoTitle, "lb_text", "text", "文件已损坏，请重新下载！"));
  EXPECT_EQ(ShownField(kInfoTitle, "btn_ok", "text"), "重新下载");
  EXPECT_EQ(ShownField(kInfoTitle, "btn_cancel", "text"), "退出安装");
  EXPECT_EQ(ShownField(kInfoTitle, "btn_cancel", "shown"), "1");
  EXPECT_EQ(ShownField(kInfoTitle, "btn_close", "shown"), "1");
  EXPECT_TRUE(LauncherStarts().empty());

  ASSERT_NO_FATAL_FAILURE(Publish({}));
  ASSERT_NO_FATAL_FAILURE(Click(kInfoTitle, kBoxLayout, L"btn_ok"));
  EXPECT_EQ(WaitExit(kInstallLimit), 0) << Log();
  EXPECT_EQ(LauncherStarts().size(), 1u) << Log();
}

TEST_F(KvsetupWindowTest, SecondStartShowsTheAlreadyRunningBoxAndEndsWithZero) {
  if (!Inside()) return;
  ASSERT_NO_FATAL_FAILURE(StartSetup());
  ChildProcess second;
  ASSERT_TRUE(Launch(second, TracePath("second-trace"), "second"));
  std::vector<std::string> boxes;
  ASSERT_TRUE(WaitFor([&] { return !(boxes = Screen().Windows(kInfoTitle)).empty(); }, kAppear));
  std::string text;
  // The window shows before its first paint.
  WaitFor(
      [&] {
        for (const Painted& p : Paints(TracePath("second-trace"))) {
          if (p.title == kInfoTitle && p.name == "lb_text") text = p.Field("text");
        }
        return !text.empty();
      },
      kAppear);
  EXPECT_EQ(text, "您已经运行了一个Qelm安装程序。");
  EXPECT_NE(ReadWholeFile(LogPath("second")).find("您已经运行了一个Qelm安装程序。"), std::string::npos);
  const auto at = CentreOf(kBoxLayout, L"btn_ok", Hiding({L"hlt_btn_0"}));
  ASSERT_TRUE(at);
  ASSERT_TRUE(Screen().Click(boxes.front(), at->x, at->y));
  ASSERT_TRUE(second.WaitFor(kAppear));
  EXPECT_EQ(second.ExitCode(), 0);
  EXPECT_FALSE(Screen().Windows(MainTitle()).empty()) << "the first instance goes on";
}

// ---- no display ---------------------------------------------------------------------------------

TEST(KvsetupDisplayTest, WithoutADisplayTheWindowedRunSaysSoAndEndsWithSeven) {
  const fs::path dir = fs::temp_directory_path() / "kv-ui-no-display";
  fs::remove_all(dir);
  fs::create_directories(dir / "tmp");
  ChildProcess run;
  const std::string log = (dir / "run.log").string();
  // An unset DISPLAY and one that names no server both mean no display.
  for (const char* display : {"", ":4242"}) {
    SCOPED_TRACE(display);
    const std::vector<std::string> env = {"KV_DRIVES=C=" + (dir / "c").string(), "TMPDIR=" + (dir / "tmp").string()};
    // The test's own DISPLAY is dropped by env(1), which then sets the one of the case.
    std::vector<std::string> args = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
    if (*display) args.push_back(std::string("DISPLAY=") + display);
    args.push_back(kvtest::BinaryDir() + "/kvsetup");
    EXPECT_EQ(RunToEnd("/usr/bin/env", args, env, log), 7);
    const std::string said = ReadWholeFile(log);
    EXPECT_NE(said.find("kvsetup: cannot open a display"), std::string::npos) << said;
    EXPECT_EQ(said.find("kvsetup running"), std::string::npos) << "no service was started: " << said;
  }
  fs::remove_all(dir);
}

}  // namespace
