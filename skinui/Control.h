#pragma once
// One control of a window's tree: its kind, name, place, texts, colours, image attribute strings
// and state. Containers arrange their children; the others are leaves. A control attached to a
// window tells it about changes the code reacts to: an edit's text and an option's selection
// raise notifications whether the user or the code made them, so a handler sees every value.
// It also asks the window for a redraw whenever anything it draws changes.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace skinui {

class Window;

enum class ControlKind {
  kVertical,    // children top to bottom
  kHorizontal,  // children left to right
  kTabs,        // one child (page) at a time, each over the whole area
  kLabel,
  kButton,
  kOption,  // a check box; with a group, one of the group's options is selected at a time
  kEdit,
  kProgress,
  kPlain,  // draws its colour and images only; also a spacer
};

enum class TextAlign { kLeft, kCenter, kRight };

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// Left, top, right, bottom distances.
struct Edges {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const Edges&) const = default;
};

// Colours are 0xAARRGGBB; 0 means none.
using Colour = uint32_t;

class Control {
 public:
  explicit Control(ControlKind kind);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  ControlKind Kind() const { return m_kind; }
  bool IsContainer() const;

  const std::wstring& Name() const { return m_name; }
  void SetName(const std::wstring& name) { m_name = name; }

  // --- place -------------------------------------------------------------------------------
  // The size the layout asks for; 0 takes what the container has left.
  int FixedWidth() const { return m_fixedWidth; }
  int FixedHeight() const { return m_fixedHeight; }
  void SetFixedSize(int width, int height);
  // Space kept around the control inside its container.
  const Edges& Margin() const { return m_margin; }
  void SetMargin(const Edges& margin);
  // A container's space between its border and its children, and between two children.
  const Edges& Padding() const { return m_padding; }
  void SetPadding(const Edges& padding);
  int Gap() const { return m_gap; }
  void SetGap(int gap);
  // A control placed at a rectangle relative to its container's top left corner, outside the
  // container's flow.
  const std::optional<Rect>& Placement() const { return m_placement; }
  void SetPlacement(const Rect& placement);
  // Where the control lies in window coordinates, computed by Arrange.
  const Rect& Position() const { return m_position; }
  // Computes the positions of the control and its children within `area`.
  void Arrange(const Rect& area);

  // --- look --------------------------------------------------------------------------------
  const std::wstring& Text() const { return m_text; }
  // An edit raises "textchanged" when its text changes.
  void SetText(const std::wstring& text);
  Colour TextColour() const { return m_textColour; }
  void SetTextColour(Colour colour);
  // Index into the window's fonts; -1 is the default font.
  int Font() const { return m_font; }
  void SetFont(int font);
  TextAlign Align() const { return m_align; }
  void SetAlign(TextAlign align);
  // Space between the control's edges and its text (an option's text beside its box).
  const Edges& TextPadding() const { return m_textPadding; }
  void SetTextPadding(const Edges& padding);
  Colour BackgroundColour() const { return m_backgroundColour; }
  void SetBackgroundColour(Colour colour);
  // Image attribute strings by slot ("background", "hover", "pressed", "disabled", "selected",
  // "foreground"), kept as written; empty when the slot has none.
  const std::wstring& Image(const std::wstring& slot) const;
  void SetImage(const std::wstring& slot, const std::wstring& attributes);
  const std::map<std::wstring, std::wstring>& Images() const { return m_images; }
  const std::wstring& BackgroundImage() const { return Image(kBackgroundSlot); }
  void SetBackgroundImage(const std::wstring& attributes) { SetImage(kBackgroundSlot, attributes); }
  const std::wstring& Tooltip() const { return m_tooltip; }
  void SetTooltip(const std::wstring& tooltip) { m_tooltip = tooltip; }

  // --- state -------------------------------------------------------------------------------
  bool IsVisible() const { return m_visible; }
  void SetVisible(bool visible);
  // Visible itself and every container above it.
  bool IsShownInTree() const;
  bool IsEnabled() const { return m_enabled; }
  void SetEnabled(bool enabled);
  // Enabled itself and every container above it.
  bool IsEnabledInTree() const;
  // Options: raises "selectchanged" on a change; selecting one clears the others of its group.
  bool IsSelected() const { return m_selected; }
  void SetSelected(bool selected);
  const std::wstring& Group() const { return m_group; }
  void SetGroup(const std::wstring& group) { m_group = group; }
  // Progress: the value is kept within [min, max].
  int Value() const { return m_value; }
  void SetValue(int value);
  int Minimum() const { return m_minimum; }
  int Maximum() const { return m_maximum; }
  void SetRange(int minimum, int maximum);
  // Tabs: the page shown; the other pages are hidden. False for an index without a page.
  int SelectedPage() const { return m_selectedPage; }
  bool SelectPage(int index);

  // Buttons, options and edits take the mouse; the other controls let it through.
  bool IsClickable() const;
  // The mouse is over the control (hot) or held down on it (pushed); set by the display host.
  bool IsHot() const { return m_hot; }
  void SetHot(bool hot);
  bool IsPushed() const { return m_pushed; }
  void SetPushed(bool pushed);

  // --- tree --------------------------------------------------------------------------------
  Control* Parent() const { return m_parent; }
  const std::vector<std::unique_ptr<Control>>& Children() const { return m_children; }
  Control* AddChild(std::unique_ptr<Control> child);
  // This control or the first one below it with the name; null when none has it.
  Control* Find(const std::wstring& name);
  Window* Owner() const { return m_window; }
  // Ties the control and the ones below it to the window that receives their notifications.
  void Attach(Window* window);

  static constexpr wchar_t kBackgroundSlot[] = L"background";

 private:
  void Notify(const wchar_t* type);
  Control* Root();
  void ClearGroup(Control& root);
  void RequestArrange();
  void RequestRedraw();
  void ArrangeBox(const Rect& inner);
  static Rect Inside(const Rect& area, const Edges& edges);

  const ControlKind m_kind;
  std::wstring m_name;
  int m_fixedWidth = 0;
  int m_fixedHeight = 0;
  Edges m_margin;
  Edges m_padding;
  int m_gap = 0;
  std::optional<Rect> m_placement;
  Rect m_position;

  std::wstring m_text;
  Colour m_textColour = 0;
  int m_font = -1;
  TextAlign m_align = TextAlign::kLeft;
  Edges m_textPadding;
  Colour m_backgroundColour = 0;
  std::map<std::wstring, std::wstring> m_images;
  std::wstring m_tooltip;

  bool m_visible = true;
  bool m_enabled = true;
  bool m_selected = false;
  std::wstring m_group;
  int m_value = 0;
  int m_minimum = 0;
  int m_maximum = 100;
  int m_selectedPage = 0;
  bool m_hot = false;
  bool m_pushed = false;

  Control* m_parent = nullptr;
  std::vector<std::unique_ptr<Control>> m_children;
  Window* m_window = nullptr;
};

}  // namespace skinui
