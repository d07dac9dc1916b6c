// The skin compiled into the executable: the archive opens, and both windows' layouts build with
// every control the windows' code looks up, with the layout's texts and looks.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "commonlib/util/StringUtils.h"
#include "skinui/ImageAttributes.h"
#include "skinui/ImageCache.h"
#include "skinui/Layout.h"
#include "skinui/SkinArchive.h"

namespace {

using skinui::Control;
using skinui::ControlKind;
using skinui::Layout;

// Entry names of the two window layouts in the embedded skin archive.
constexpr char kMain[] = "InstallPackages.xml";
constexpr char kBox[] = "MessageBox.xml";

class SkinLayoutsTest : public ::testing::Test {
 protected:
  // Parses each layout on its first request and keeps it in a function-local static map shared by
  // every test in the file. A control changed by one test therefore stays changed for later ones.
  // A failed read or parse is recorded as a non-fatal failure.
  static const Layout& Get(const std::string& file) {
    static std::map<std::string, std::unique_ptr<Layout>> layouts;
    auto& layout = layouts[file];
    if (!layout) {
      std::string xml;
      EXPECT_TRUE(skinui::SkinArchive::Embedded().Read(file, xml)) << file;
      std::wstring error;
      layout = Layout::Parse(xml, error);
      EXPECT_TRUE(layout) << file << ": " << WideToUtf8(error);
    }
    return *layout;
  }

  // Returns null when the name is absent; the tests assert before using the result.
  static Control* Find(const std::string& file, const wchar_t* name) { return Get(file).Root().Find(name); }
};

// Reading a name not in the archive returns false and empties the output string instead of leaving
// its old bytes. Bytes that start with the ZIP local file header signature but are not an archive
// do not open, and a read from them fails.
TEST_F(SkinLayoutsTest, ArchiveHoldsBothLayouts) {
  const skinui::SkinArchive& archive = skinui::SkinArchive::Embedded();
  ASSERT_TRUE(archive.IsOpen());
  const auto names = archive.Names();
  for (const char* file : {kMain, kBox}) {
    EXPECT_NE(std::find(names.begin(), names.end(), file), names.end()) << file;
  }
  std::string bytes = "left over";
  EXPECT_FALSE(archive.Read("NoSuchLayout.xml", bytes));
  EXPECT_TRUE(bytes.empty());

  const std::string notZip = "PK\x03\x04 but not a zip archive";
  skinui::SkinArchive broken(notZip);
  EXPECT_FALSE(broken.IsOpen());
  EXPECT_FALSE(broken.Read(kMain, bytes));
}

// Both windows have corner radius 2 and a shadow that names shadow.png. Size, caption height, font
// list and root background differ per window, and the fonts are compared in order.
TEST_F(SkinLayoutsTest, WindowsHaveTheirSizeCaptionAndFonts) {
  struct Case {
    const char* file;
    int width, height, caption;
    std::vector<skinui::FontFace> fonts;
    skinui::Colour background;
  };
  const Case cases[] = {
      {kMain, 540, 355, 100, {{L"宋体", 12}, {L"微软雅黑", 12}}, 0xFFFFFFFF},
      {kBox, 280, 115, 35, {{L"宋体", 12}, {L"宋体", 13}}, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    const Layout& layout = Get(c.file);
    EXPECT_EQ(layout.Width(), c.width) << c.file;
    EXPECT_EQ(layout.Height(), c.height) << c.file;
    EXPECT_EQ(layout.CaptionHeight(), c.caption) << c.file;
    EXPECT_EQ(layout.CornerRadius(), 2) << c.file;
    EXPECT_NE(layout.ShadowImage().find(L"shadow.png"), std::wstring::npos) << c.file;
    EXPECT_EQ(layout.Fonts(), c.fonts) << c.file;
    EXPECT_EQ(layout.Root().BackgroundColour(), c.background) << c.file;
  }
}

// A null text or tooltip is not checked, while L"" requires the layout's text to be empty.
TEST_F(SkinLayoutsTest, EveryNamedControlExistsWithItsKindAndLayoutTexts) {
  struct Case {
    const char* file;
    const wchar_t* name;
    ControlKind kind;
    const wchar_t* text;     // null: the layout's text is not prescribed
    const wchar_t* tooltip;  // null: none prescribed
  };
  const Case cases[] = {
      {kMain, L"tb_main", ControlKind::kTabs, nullptr, nullptr},
      {kMain, L"vlt_install", ControlKind::kVertical, nullptr, nullptr},
      {kMain, L"btn_install", ControlKind::kButton, nullptr, nullptr},
      {kMain, L"opt_agree", ControlKind::kOption, L"同意", nullptr},
      {kMain, L"btn_agreement", ControlKind::kButton, nullptr, nullptr},
      {kMain, L"btn_free", ControlKind::kButton, nullptr, nullptr},
      {kMain, L"vlt_content", ControlKind::kVertical, nullptr, nullptr},
      {kMain, L"edit_input", ControlKind::kEdit, L"", nullptr},
      {kMain, L"btn_select", ControlKind::kButton, nullptr, nullptr},
      {kMain, L"lb_tip", ControlKind::kLabel, L"", nullptr},
      {kMain, L"btn_install2", ControlKind::kButton, nullptr, nullptr},
      {kMain, L"pro_InstallProgress", ControlKind::kProgress, nullptr, nullptr},
      {kMain, L"lb_download", ControlKind::kLabel, L"下载中", nullptr},
      {kMain, L"lb_speed", ControlKind::kLabel, L"", nullptr},
      {kMain, L"btn_min", ControlKind::kButton, nullptr, L"最小化"},
      {kMain, L"btn_close", ControlKind::kButton, nullptr, L"关闭"},
      {kBox, L"lb_title", ControlKind::kLabel, L"退出安装", nullptr},
      {kBox, L"btn_close", ControlKind::kButton, nullptr, L"关闭"},
      {kBox, L"hlt_tip_icon", ControlKind::kHorizontal, nullptr, nullptr},
      {kBox, L"ctl_tip_icon", ControlKind::kPlain, nullptr, nullptr},
      {kBox, L"lb_text", ControlKind::kLabel, L"是否退出安装？", nullptr},
      {kBox, L"hlt_left_space", ControlKind::kHorizontal, nullptr, nullptr},
      {kBox, L"lb_code", ControlKind::kLabel, L"", nullptr},
      {kBox, L"btn_ok", ControlKind::kButton, L"确定", nullptr},
      {kBox, L"hlt_btn_0", ControlKind::kHorizontal, nullptr, nullptr},
      {kBox, L"btn_cancel", ControlKind::kButton, L"取消", nullptr},
  };
  // Each message is prefixed with the file and control name.
  for (const Case& c : cases) {
    const std::string where = std::string(c.file) + " " + WideToUtf8(c.name);
    const Control* control = Find(c.file, c.name);
    ASSERT_TRUE(control) << where;
    EXPECT_EQ(control->Kind(), c.kind) << where;
    if (c.text) {
      EXPECT_EQ(control->Text(), c.text) << where;
    }
    if (c.tooltip) {
      EXPECT_EQ(control->Tooltip(), c.tooltip) << where;
    }
  }
}

// The three pages are the install page, the content page and an unnamed third; the first is shown
// at start, with the agreement option already selected. Minimise and close share the tabs' parent,
// so they are siblings of the tabs, not inside a page. They must end within the 100 pixel caption.
TEST_F(SkinLayoutsTest, MainWindowPagesStartOnTheOneClickPage) {
  const Control* tabs = Find(kMain, L"tb_main");
  ASSERT_EQ(tabs->Children().size(), 3u);
  EXPECT_EQ(tabs->Children()[0]->Name(), L"vlt_install");
  EXPECT_EQ(tabs->Children()[1]->Name(), L"vlt_content");
  EXPECT_EQ(tabs->Children()[2]->Name(), L"");
  EXPECT_EQ(tabs->SelectedPage(), 0);
  EXPECT_NE(tabs->Children()[0]->BackgroundImage().find(L"bg_progress.png"), std::wstring::npos);
  EXPECT_TRUE(Find(kMain, L"opt_agree")->IsSelected());
  // The minimise and close buttons lie above every page, in the caption.
  for (const wchar_t* name : {L"btn_min", L"btn_close"}) {
    const Control* button = Find(kMain, name);
    EXPECT_EQ(button->Parent(), tabs->Parent()) << WideToUtf8(name);
    EXPECT_LE(button->Position().bottom, Get(kMain).CaptionHeight()) << WideToUtf8(name);
  }
  // The progress drawing scales to the bar's width in pixels.
  const Control* progress = Find(kMain, L"pro_InstallProgress");
  EXPECT_EQ(progress->Position().Width(), 500);
  EXPECT_EQ(progress->Position().Height(), 30);
  EXPECT_NE(progress->BackgroundImage().find(L"progress_bk.png"), std::wstring::npos);
  EXPECT_EQ(Find(kMain, L"lb_speed")->Align(), skinui::TextAlign::kRight);
}

// The title bar is the title label's parent: 30 pixels high, filled with 0xFF00396A, with white
// text. The OK button's normal, hover and pressed slots must each mention their btn_public file.
TEST_F(SkinLayoutsTest, MessageBoxLooks) {
  const Control* title = Find(kBox, L"lb_title");
  EXPECT_EQ(title->TextColour(), 0xFFFFFFFFu);
  EXPECT_EQ(title->Parent()->BackgroundColour(), 0xFF00396Au);
  EXPECT_EQ(title->Parent()->Position().Height(), 30);
  EXPECT_EQ(Find(kBox, L"lb_text")->TextColour(), 0xFF000000u);
  const Control* code = Find(kBox, L"lb_code");
  EXPECT_EQ(code->TextColour(), 0xFF7F8486u);
  EXPECT_EQ(code->Align(), skinui::TextAlign::kLeft);
  EXPECT_EQ(code->Parent()->Name(), L"hlt_left_space");
  EXPECT_EQ(Find(kBox, L"btn_cancel")->Parent()->Name(), L"hlt_btn_0");
  EXPECT_EQ(Find(kBox, L"ctl_tip_icon")->Parent()->Name(), L"hlt_tip_icon");
  EXPECT_NE(Find(kBox, L"ctl_tip_icon")->BackgroundImage().find(L"common_tip_icon.png"), std::wstring::npos);
  const Control* ok = Find(kBox, L"btn_ok");
  EXPECT_EQ(ok->Position().Width(), 70);
  const std::pair<const wchar_t*, const wchar_t*> images[] = {
      {Control::kBackgroundSlot, L"btn_public_0.png"}, {L"hover", L"btn_public_1.png"}, {L"pressed", L"btn_public_2.png"}};
  for (const auto& [slot, file] : images) {
    EXPECT_NE(ok->Image(slot).find(file), std::wstring::npos) << WideToUtf8(slot);
  }
}

// std::function lets the lambda call itself for each child. Every rectangle must lie within its
// window's width and height and not be inverted; empty rectangles pass.
TEST_F(SkinLayoutsTest, EveryControlLiesInsideItsWindow) {
  for (const char* file : {kMain, kBox}) {
    const Layout& layout = Get(file);
    std::function<void(const Control&)> check = [&](const Control& c) {
      const skinui::Rect& r = c.Position();
      EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= layout.Width() && r.bottom <= layout.Height() &&
                  r.left <= r.right && r.top <= r.bottom)
          << file << " " << WideToUtf8(c.Name()) << " at " << r.left << "," << r.top << "," << r.right << ","
          << r.bottom;
      for (const auto& child : c.Children()) check(*child);
    };
    check(layout.Root());
  }
}

// Every image a layout names is in the archive and decodes, and so are the ones the code names;
// a mistyped file name would leave a control blank.
TEST_F(SkinLayoutsTest, EveryImageNamedIsInTheSkin) {
  // Starts with three names, then adds the layers of each window's shadow and of every image slot
  // of every control. Each slot's attribute text must parse to at least one layer.
  std::set<std::string> files = {"progress_bk.png", "progress_fore.png", "app_icon.png"};
  for (const char* file : {kMain, kBox}) {
    const Layout& layout = Get(file);
    for (const auto& layer : skinui::ImageAttributes::Parse(layout.ShadowImage())) files.insert(layer.file);
    std::function<void(const Control&)> collect = [&](const Control& c) {
      for (const auto& [slot, attributes] : c.Images()) {
        const auto layers = skinui::ImageAttributes::Parse(attributes);
        EXPECT_FALSE(layers.empty()) << file << " " << WideToUtf8(c.Name()) << " " << WideToUtf8(attributes);
        for (const auto& layer : layers) files.insert(layer.file);
      }
      for (const auto& child : c.Children()) collect(*child);
    };
    collect(layout.Root());
  }
  for (const char* named : {"bg_progress.png", "btn_public_0.png", "btn_public_1.png", "btn_public_2.png",
                            "common_tip_icon.png", "shadow.png"}) {
    // count is 1 when the name was collected, 0 otherwise.
    EXPECT_TRUE(files.count(named)) << named << " is not used";
  }
  // Every collected file must come back from the embedded cache; Get returns null for a file it
  // cannot supply.
  for (const std::string& file : files) {
    EXPECT_NE(skinui::ImageCache::Embedded().Get(file), nullptr) << file;
  }
  // The progress bar's highlight layers name images the skin does not have: only the track and
  // the fill show.
  for (const char* absent : {"pro_flash_bk.png", "pro_flash_fore.png"}) {
    EXPECT_EQ(skinui::ImageCache::Embedded().Get(absent), nullptr) << absent;
  }
}

}  // namespace
