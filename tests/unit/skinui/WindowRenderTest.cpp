// The installer's windows painted offscreen as a user would see them: each page of the main
// window and each message box the installer asks, written to <build>/renders/*.png for anyone to
// look at (tools/render-docs.sh copies them into docs/), and checked by their pixels: the
// progress fill, the tip's colour, texts drawn in full inside their labels.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/CMainDlg.h"
#include "app/CMsgBoxDlg.h"
#include "app/MainApp.h"
#include "commonlib/util/StringUtils.h"
#include "platform/EventLoop.h"
#include "skinui/ImageCache.h"
#include "skinui/OffscreenRender.h"
#include "skinui/TextPainter.h"
#include "tests/support/TaskLoop.h"
#include "tests/support/TempDrives.h"
#include "tests/support/TestPaths.h"

namespace {

using skinui::Colour;
using skinui::Control;
using skinui::OffscreenRender;
using skinui::Rect;
using skinui::Window;

std::string RenderPath(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(kvtest::BinaryDir()) / "renders";
  std::filesystem::create_directories(dir);
  return (dir / (name + ".png")).string();
}

int Channel(Colour c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// The largest difference of one channel.
int Distance(Colour a, Colour b) {
  int most = 0;
  for (int shift : {0, 8, 16, 24}) most = std::max(most, std::abs(Channel(a, shift) - Channel(b, shift)));
  return most;
}

Colour ImagePixel(const std::string& file, int x, int y) {
  cairo_surface_t* image = skinui::ImageCache::Embedded().Get(file);
  if (!image) return 0;
  const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
  uint32_t pixel = 0;
  std::memcpy(&pixel, row + 4 * x, 4);
  return pixel;  // the art is opaque where it is looked at, so premultiplied is the colour
}

// The box holding every pixel that differs between two renders of a place.
Rect DiffBox(const OffscreenRender& a, const OffscreenRender& b, const Rect& area) {
  Rect ink{area.right, area.bottom, area.left, area.top};
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (Distance(a.Pixel(x, y), b.Pixel(x, y)) < 40) continue;
      ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1), std::max(ink.bottom, y + 1)};
    }
  }
  return ink;
}

// A text drawn in full: its ink (what differs from the same window with the text's colour
// cleared) is there, touches no edge of its place (a cut text reaches them), and every
// character is in an installed face.
void ExpectWholeText(const OffscreenRender& render, const Window& window, const wchar_t* name) {
  SCOPED_TRACE(WideToUtf8(name));
  Control* label = window.FindControl(name);
  ASSERT_NE(label, nullptr);
  const Colour colour = label->TextColour();
  label->SetTextColour(0);
  const OffscreenRender without(window);
  label->SetTextColour(colour);
  const Rect place = label->Position();
  const Rect ink = DiffBox(render, without, place);
  ASSERT_LT(ink.left, ink.right) << "no text drawn: " << WideToUtf8(label->Text());
  // The side the text is aligned to may meet its edge.
  const skinui::TextAlign align = label->Align();
  if (align == skinui::TextAlign::kLeft) EXPECT_GE(ink.left, place.left); else EXPECT_GT(ink.left, place.left);
  if (align == skinui::TextAlign::kRight) EXPECT_LE(ink.right, place.right); else EXPECT_LT(ink.right, place.right);
  EXPECT_GT(ink.top, place.top);
  EXPECT_LT(ink.bottom, place.bottom);
  // Nothing of it outside its place.
  const Rect all{0, 0, render.Width(), render.Height()};
  EXPECT_EQ(DiffBox(render, without, all), ink);
  const auto& fonts = window.GetLayout()->Fonts();
  EXPECT_EQ(skinui::TextPainter::MissingGlyphs(label->Text(), fonts[std::max(label->Font(), 0)]), 0);
}

class MainWindowRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::EnsureMainThreadTasks();
    ASSERT_FALSE(MainApp::Instance().Hide());
    LauncherInstall::Settings settings;
    settings.channelId = L"0";
    settings.gameId = 23;
    settings.moduleDirectory = L"C:\\setup";
    m_window = std::make_unique<CMainDlg>(settings);
    ASSERT_TRUE(m_window->Create(nullptr, L"安装"));
  }
  void TearDown() override {
    if (m_window->IsCreated()) m_window->Close(1);
    kvtest::RunTasksUntil([this] { return !m_window->IsCreated(); }, 2000);
    m_window.reset();
    platform::PostQuit(0);
    platform::RunMessageLoop();
  }

  Control* Find(const wchar_t* name) { return m_window->FindControl(name); }

  TempDrives m_drives{L"CD"};
  std::unique_ptr<CMainDlg> m_window;
};

TEST_F(MainWindowRenderTest, OneClickPage) {
  OffscreenRender render(*m_window);
  ASSERT_EQ(render.Width(), 540);
  ASSERT_EQ(render.Height(), 355);
  EXPECT_TRUE(render.SavePng(RenderPath("main-0-one-click")));
  for (const wchar_t* name : {L"btn_install", L"opt_agree", L"btn_agreement", L"btn_free"}) {
    ExpectWholeText(render, *m_window, name);
  }
}

TEST_F(MainWindowRenderTest, DirectoryPageShowsTheSpaceLineOrTheRedMessage) {
  ASSERT_TRUE(m_window->SimulateClick(L"btn_free"));
  ASSERT_EQ(Find(L"tb_main")->SelectedPage(), 1);
  struct Case {
    const char* render;
    const wchar_t* dir;
    bool red;
  };
  const Case cases[] = {
      {"main-1-directory", L"C:\\Games\\KavroQelm", false},
      {"main-1-invalid-directory", L"Q:\\Games\\KavroQelm", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.render);
    ASSERT_TRUE(m_window->SimulateTextInput(L"edit_input", c.dir));
    OffscreenRender render(*m_window);
    EXPECT_TRUE(render.SavePng(RenderPath(c.render)));
    ExpectWholeText(render, *m_window, L"lb_tip");
    ExpectWholeText(render, *m_window, L"edit_input");
    // The tip's ink is red only for the invalid directory.
    const Rect tip = Find(L"lb_tip")->Position();
    int reddish = 0;
    for (int y = tip.top; y < tip.bottom; ++y) {
      for (int x = tip.left; x < tip.right; ++x) {
        const Colour p = render.Pixel(x, y);
        reddish += Channel(p, 16) > 200 && Channel(p, 8) < 120 && Channel(p, 0) < 120;
      }
    }
    EXPECT_EQ(reddish > 10, c.red) << reddish << " red pixels";
  }
}

TEST_F(MainWindowRenderTest, ProgressPageFillsTheBarToTheDrawnWidth) {
  ASSERT_TRUE(Find(L"tb_main")->SelectPage(2));
  Control* bar = Find(L"pro_InstallProgress");
  ASSERT_EQ(bar->Position().Width(), 500);
  // Half the download and no install ticks: 90 % of half the bar.
  m_window->OnDownloadProgress(1000, 500, 2048);
  ASSERT_EQ(bar->Value(), 225);
  OffscreenRender render(*m_window);
  EXPECT_TRUE(render.SavePng(RenderPath("main-2-progress")));
  ExpectWholeText(render, *m_window, L"lb_download");
  ExpectWholeText(render, *m_window, L"lb_speed");

  // Along the bar's middle row, a pixel is the track's own where the fill does not reach.
  const Rect place = bar->Position();
  const int row = place.Height() / 2;
  int filled = 0;
  int firstTrack = -1;
  for (int x = 0; x < place.Width(); ++x) {
    const bool track = Distance(render.Pixel(place.left + x, place.top + row), ImagePixel("progress_bk.png", x, row)) < 8;
    if (!track) ++filled;
    if (track && firstTrack < 0) firstTrack = x;
  }
  EXPECT_EQ(firstTrack, 225);
  EXPECT_EQ(filled, 225);
}

// Each box the installer asks, shown as it is shown and rendered from inside its modal loop.
TEST(MessageBoxRenderTest, EveryBoxShowsItsTextsInFull) {
  kvtest::EnsureMainThreadTasks();
  struct Case {
    const char* render;
    const wchar_t* title;
    const wchar_t* text;
    const wchar_t* ok;
    const wchar_t* cancel;
    const wchar_t* code;
    bool close, showCancel;
  };
  const Case cases[] = {
      {"box-already-running", L"提示信息", L"您已经运行了一个Qelm安装程序。", L"", L"", L"", true, false},
      {"box-exit", L"退出安装", L"是否退出安装？", L"", L"", L"", true, true},
      {"box-agreement", L"提示信息", L"未勾选“同意软件许可协议”。", L"", L"", L"", true, false},
      {"box-connection", L"提示信息", L"连接超时，请检查网络是否正常", L"重试", L"", L"code:3002 type:3", true, false},
      {"box-installed", L"提示信息", L"您已经安装了KavroQelm，是否覆盖安装？", L"覆盖安装", L"直接启动", L"", false, true},
      {"box-damaged", L"提示信息", L"文件已损坏，请重新下载！", L"重新下载", L"退出安装", L"", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.render);
    bool rendered = false;
    kvtest::RunSoon([&] {
      Window* box = Window::ModalWindow();
      ASSERT_NE(box, nullptr);
      OffscreenRender render(*box);
      ASSERT_EQ(render.Width(), 280);
      ASSERT_EQ(render.Height(), 115);
      EXPECT_TRUE(render.SavePng(RenderPath(c.render)));
      std::vector<const wchar_t*> texts = {L"lb_title", L"lb_text", L"btn_ok"};
      if (*c.code) texts.push_back(L"lb_code");
      if (c.showCancel) texts.push_back(L"btn_cancel");
      for (const wchar_t* name : texts) ExpectWholeText(render, *box, name);
      // A hidden close button leaves the title bar's plain colour in its corner.
      const Rect close = box->FindControl(L"btn_close")->Position();
      const Rect bar = box->FindControl(L"lb_title")->Parent()->Position();
      const Rect corner{bar.right - 30, bar.top + 4, bar.right, bar.bottom - 4};  // off the window's round corner
      int marked = 0;
      for (int y = corner.top; y < corner.bottom; ++y) {
        for (int x = corner.left; x < corner.right; ++x) marked += Distance(render.Pixel(x, y), 0xFF00396A) > 40;
      }
      EXPECT_EQ(marked > 0, c.close) << marked;
      EXPECT_EQ(close.Width() > 0, c.close);
      rendered = true;
      box->Close(2);
    });
    ShowMessageBox(nullptr, c.title, c.text, c.ok, c.cancel, c.code, c.close, c.showCancel);
    EXPECT_TRUE(rendered);
  }
}

}  // namespace
