/*
 * Parses skin XML held in strings with Layout::Parse, then checks the control tree it builds: the
 * rectangle arranged for each control, the looks and state read from attributes, and the error
 * text for malformed input. Each test parses, looks controls up by name through Root().Find, and
 * compares Position() or other accessors. Some tests then change state with SetVisible,
 * SetSelected, SetValue or SelectPage, calling Arrange again where positions must follow. Padding,
 * margin and place are read as left, top, right, bottom, the same order as Rect, as the cases'
 * numbers show.
 */
#include "skinui/Layout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "commonlib/util/StringUtils.h"

namespace {

using skinui::Control;
using skinui::Layout;
using skinui::Rect;

// Records a non-fatal failure with the error text and the XML, and still returns the null pointer.
// Table-driven callers can then skip the bad case and go on to the others.
std::unique_ptr<Layout> ParseOrFail(const std::string& xml) {
  std::wstring error;
  auto layout = Layout::Parse(xml, error);
  EXPECT_TRUE(layout) << WideToUtf8(error) << "\n" << xml;
  return layout;
}

// Each case lists only the controls it checks; controls left out of the map, such as the hidden a,
// are not compared. In the first case the 100 pixel column gives a its 20 and c its 30, which
// leaves 50 for b, from 20 to 70.
TEST(LayoutTest, BoxLayoutPlacesEveryControl) {
  struct Case {
    const char* what;
    std::string xml;
    std::map<std::wstring, Rect> expected;
  };
  // Row case traced: the padding leaves x 10 to 190, which is 180 pixels. Two gaps of 4, the fixed
  // 20 and 30, and c's margin of 2 leave 180 - 8 - 52 = 120 for b. So a is 10..30, b is 34..154,
  // and c starts at 160, after the gap and its margin. Both tab pages get the tabs' whole area,
  // even p0, which is not selected.
  const Case cases[] = {
      {"fixed heights first, the rest shared",
       R"(<skin width="100" height="100"><vbox><box name="a" height="20"/><box name="b"/><box name="c" height="30"/></vbox></skin>)",
       {{L"a", {0, 0, 100, 20}}, {L"b", {0, 20, 100, 70}}, {L"c", {0, 70, 100, 100}}}},
      {"padding, gap and margin along a row",
       R"(<skin width="200" height="50"><hbox padding="10,5,10,5" gap="4">
            <box name="a" width="20"/><box name="b"/><box name="c" width="30" margin="2,0,0,0"/></hbox></skin>)",
       {{L"a", {10, 5, 30, 45}}, {L"b", {34, 5, 154, 45}}, {L"c", {160, 5, 190, 45}}}},
      {"two flexible controls share evenly",
       R"(<skin width="100" height="10"><hbox><box name="a"/><box name="b"/></hbox></skin>)",
       {{L"a", {0, 0, 50, 10}}, {L"b", {50, 0, 100, 10}}}},
      {"a hidden control takes no space",
       R"(<skin width="100" height="10"><hbox><box name="a" width="40" visible="false"/><box name="b"/></hbox></skin>)",
       {{L"b", {0, 0, 100, 10}}}},
      {"a fixed size across starts at the margin",
       R"(<skin width="100" height="100"><vbox><box name="a" width="40" height="10" margin="5,6,0,0"/></vbox></skin>)",
       {{L"a", {5, 6, 45, 16}}}},
      {"a placed control stays out of the flow",
       R"(<skin width="100" height="100"><vbox padding="0,10,0,0"><box name="p" place="80,0,100,20"/><box name="a"/></vbox></skin>)",
       {{L"p", {80, 0, 100, 20}}, {L"a", {0, 10, 100, 100}}}},
      {"nested containers and tab pages over the whole area",
       R"(<skin width="100" height="100"><vbox><box height="20"/>
            <tabs name="t" page="1"><vbox name="p0"/><hbox name="p1" padding="10,10,10,10"><box name="x"/></hbox></tabs>
          </vbox></skin>)",
       {{L"t", {0, 20, 100, 100}}, {L"p0", {0, 20, 100, 100}}, {L"p1", {0, 20, 100, 100}}, {L"x", {10, 30, 90, 90}}}},
  };
  // A case that fails to parse is skipped here; ParseOrFail has already recorded the failure.
  for (const Case& c : cases) {
    auto layout = ParseOrFail(c.xml);
    if (!layout) continue;
    for (const auto& [name, rect] : c.expected) {
      Control* control = layout->Root().Find(name);
      // ASSERT ends the whole test, so a missing name also stops the cases after it.
      ASSERT_TRUE(control) << c.what << ": " << WideToUtf8(name);
      const Rect& got = control->Position();
      EXPECT_EQ(got, rect) << c.what << ": " << WideToUtf8(name) << " at " << got.left << "," << got.top << ","
                           << got.right << "," << got.bottom;
    }
  }
}

// Arrange is called after each visibility change, and b's rectangle must follow. With a hidden, b
// takes the row from 0. With a shown again, b starts after a's 40 pixels.
TEST(LayoutTest, ArrangingAgainFollowsVisibility) {
  auto layout = ParseOrFail(
      R"(<skin width="100" height="10"><hbox><box name="a" width="40"/><box name="b"/></hbox></skin>)");
  ASSERT_TRUE(layout);
  Control* a = layout->Root().Find(L"a");
  Control* b = layout->Root().Find(L"b");
  a->SetVisible(false);
  layout->Arrange();
  EXPECT_EQ(b->Position(), (Rect{0, 0, 100, 10}));
  a->SetVisible(true);
  layout->Arrange();
  EXPECT_EQ(b->Position(), (Rect{40, 0, 100, 10}));
}

// The font attribute counts from 0, so font="1" is the second <font>;
// MalformedLayoutsFailWithTheReason rejects the same index when only one font exists. Button
// images are looked up by the attribute name without "-image", and the plain image attribute is
// what BackgroundImage returns.
TEST(LayoutTest, ReadsLooksAndStates) {
  auto layout = ParseOrFail(R"(<skin width="300" height="100" caption="35" corner="2" shadow="file='s.png'">
      <font face="宋体" size="12"/><font face="宋体" size="13"/>
      <vbox>
        <label name="l" text="退出安装" color="#ff00396a" background="#112233" font="1" align="right" tip="提示"
               text-padding="20,1,2,3"/>
        <button name="b" image="file='b0.png'" hover-image="file='b1.png'" pressed-image="file='b2.png'" enabled="false"/>
        <progress name="p" value="300" max="500"/>
        <tabs name="t"><box/><box/></tabs>
      </vbox></skin>)");
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->Width(), 300);
  EXPECT_EQ(layout->Height(), 100);
  EXPECT_EQ(layout->CaptionHeight(), 35);
  EXPECT_EQ(layout->CornerRadius(), 2);
  EXPECT_EQ(layout->ShadowImage(), L"file='s.png'");
  EXPECT_EQ(layout->Fonts(), (std::vector<skinui::FontFace>{{L"宋体", 12}, {L"宋体", 13}}));

  const Control* l = layout->Root().Find(L"l");
  EXPECT_EQ(l->Kind(), skinui::ControlKind::kLabel);
  EXPECT_EQ(l->Text(), L"退出安装");
  EXPECT_EQ(l->TextColour(), 0xFF00396Au);
  EXPECT_EQ(l->BackgroundColour(), 0xFF112233u);  // no alpha written: opaque
  EXPECT_EQ(l->Font(), 1);
  EXPECT_EQ(l->Align(), skinui::TextAlign::kRight);
  EXPECT_EQ(l->Tooltip(), L"提示");
  EXPECT_EQ(l->TextPadding(), (skinui::Edges{20, 1, 2, 3}));

  const Control* b = layout->Root().Find(L"b");
  EXPECT_EQ(b->BackgroundImage(), L"file='b0.png'");
  EXPECT_EQ(b->Image(L"hover"), L"file='b1.png'");
  EXPECT_EQ(b->Image(L"pressed"), L"file='b2.png'");
  EXPECT_FALSE(b->IsEnabled());

  // The range applies before the value, whatever order the attributes are written in.
  Control* p = layout->Root().Find(L"p");
  // No min is written, so the lower bound is 0: 900 is held to the max of 500, and -3 is held to
  // 0.
  EXPECT_EQ(p->Value(), 300);
  p->SetValue(900);
  EXPECT_EQ(p->Value(), 500);
  p->SetValue(-3);
  EXPECT_EQ(p->Value(), 0);

  // Without a page attribute the first page is shown and the rest are hidden. An index past the
  // last page returns false and keeps the selection at 1.
  Control* t = layout->Root().Find(L"t");
  EXPECT_TRUE(t->Children()[0]->IsVisible());
  EXPECT_FALSE(t->Children()[1]->IsVisible());
  EXPECT_TRUE(t->SelectPage(1));
  EXPECT_FALSE(t->Children()[0]->IsVisible());
  EXPECT_TRUE(t->Children()[1]->IsVisible());
  EXPECT_FALSE(t->SelectPage(2));
  EXPECT_EQ(t->SelectedPage(), 1);
}

// Options of one group clear each other wherever they sit in the tree, so selecting b inside the
// nested hbox clears a. c has no group and d is in group h, so both keep the selection they were
// parsed with.
TEST(LayoutTest, SelectingAGroupedOptionClearsOnlyItsGroup) {
  auto layout = ParseOrFail(R"(<skin width="100" height="100"><vbox>
      <option name="a" group="g" selected="true"/><hbox><option name="b" group="g"/></hbox>
      <option name="c" selected="true"/><option name="d" group="h" selected="true"/></vbox></skin>)");
  ASSERT_TRUE(layout);
  Control& root = layout->Root();
  root.Find(L"b")->SetSelected(true);
  EXPECT_FALSE(root.Find(L"a")->IsSelected());
  EXPECT_TRUE(root.Find(L"b")->IsSelected());
  EXPECT_TRUE(root.Find(L"c")->IsSelected());
  EXPECT_TRUE(root.Find(L"d")->IsSelected());
}

TEST(LayoutTest, MalformedLayoutsFailWithTheReason) {
  struct Case {
    std::string xml;
    const char* reason;  // part of the error text
  };
  const Case cases[] = {
      {"", "line 1"},
      {"<skin width=\"10\" height=\"10\">\n<vbox>\n", "line 2"},
      {"<window width=\"10\" height=\"10\"><vbox/></window>", "not <skin>"},
      {"<skin width=\"10\"><vbox/></skin>", "height"},
      {"<skin width=\"10\" height=\"0\"><vbox/></skin>", "above 0"},
      {"<skin width=\"10\" height=\"10\" title=\"x\"><vbox/></skin>", "unknown attribute title"},
      {"<skin width=\"10\" height=\"10\"></skin>", "no controls"},
      {"<skin width=\"10\" height=\"10\"><vbox/><vbox/></skin>", "more than one root"},
      {"<skin width=\"10\" height=\"10\"><label/></skin>", "not a container"},
      {"<skin width=\"10\" height=\"10\"><vbox>\n<grid/></vbox></skin>", "line 2: unknown element <grid>"},
      {"<skin width=\"10\" height=\"10\"><vbox><label colour=\"#FF000000\"/></vbox></skin>", "unknown attribute colour"},
      {"<skin width=\"10\" height=\"10\"><vbox><label color=\"#GG000000\"/></vbox></skin>", "not a colour"},
      {"<skin width=\"10\" height=\"10\"><vbox><label color=\"FF000000\"/></vbox></skin>", "not a colour"},
      {"<skin width=\"10\" height=\"10\"><vbox><box width=\"ten\"/></vbox></skin>", "not a number"},
      {"<skin width=\"10\" height=\"10\"><vbox><box width=\"12px\"/></vbox></skin>", "not a number"},
      {"<skin width=\"10\" height=\"10\"><vbox margin=\"1,2,3\"/></skin>", "4 numbers"},
      {"<skin width=\"10\" height=\"10\"><vbox><label text-padding=\"1,2,3,x\"/></vbox></skin>", "not a number"},
      {"<skin width=\"10\" height=\"10\"><vbox><box visible=\"yes\"/></vbox></skin>", "true or false"},
      {"<skin width=\"10\" height=\"10\"><vbox><label align=\"middle\"/></vbox></skin>", "align"},
      {"<skin width=\"10\" height=\"10\"><vbox><box name=\"a\"/><box name=\"a\"/></vbox></skin>", "name used twice: a"},
      {"<skin width=\"10\" height=\"10\"><vbox><label><box/></label></vbox></skin>", "cannot hold controls"},
      {"<skin width=\"10\" height=\"10\"><vbox>words</vbox></skin>", "text inside"},
      {"<skin width=\"10\" height=\"10\"><tabs page=\"1\"><box/></tabs></skin>", "names no page"},
      {"<skin width=\"10\" height=\"10\"><vbox page=\"0\"><box/></vbox></skin>", "names no page"},
      {"<skin width=\"10\" height=\"10\"><font face=\"a\" size=\"12\"/><vbox><label name=\"x\" font=\"1\"/></vbox></skin>",
       "names font 1"},
      {"<skin width=\"10\" height=\"10\"><font face=\"a\"/><vbox/></skin>", "<font> needs"},
  };
  for (const Case& c : cases) {
    std::wstring error;
    EXPECT_FALSE(Layout::Parse(c.xml, error)) << c.xml;
    EXPECT_NE(WideToUtf8(error).find(c.reason), std::string::npos) << c.xml << "\n gave: " << WideToUtf8(error);
  }
}

}  // namespace
