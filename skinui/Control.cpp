/*
 * Implements the control tree. Look setters ask the window for a redraw only when the value
 * changed; most place setters ask for a rearrange on every call. Arrange walks the tree from the
 * top down. It gives placed children rectangles relative to their container, and it either shares
 * the rest along one axis in ArrangeBox or stacks tab pages over one another. Notifications,
 * arrange and redraw requests all go through the window set by Attach, so a tree that is not
 * attached only stores values.
 */
#include "skinui/Control.h"

#include <algorithm>

#include "skinui/Notification.h"
#include "skinui/Window.h"

namespace skinui {

namespace {

// Sets a drawn field; true when it changed (and a redraw is due).
template <typename T>
bool Assign(T& field, const T& value) {
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

Control::Control(ControlKind kind) : m_kind(kind) {}

bool Control::IsContainer() const {
  return m_kind == ControlKind::kVertical || m_kind == ControlKind::kHorizontal || m_kind == ControlKind::kTabs;
}

// Negative sizes become 0, which the layout reads as no fixed size.
void Control::SetFixedSize(int width, int height) {
  m_fixedWidth = std::max(width, 0);
  m_fixedHeight = std::max(height, 0);
  RequestArrange();
}

void Control::SetMargin(const Edges& margin) {
  m_margin = margin;
  RequestArrange();
}

void Control::SetPadding(const Edges& padding) {
  m_padding = padding;
  RequestArrange();
}

void Control::SetGap(int gap) {
  m_gap = std::max(gap, 0);
  RequestArrange();
}

void Control::SetPlacement(const Rect& placement) {
  m_placement = placement;
  RequestArrange();
}

// When the edges overlap, right and bottom are pulled back to left and top, so the result is empty
// rather than inverted. For example, a 10 wide area with left 8 and right 8 gives left 8 and right
// max(2,8) = 8.
Rect Control::Inside(const Rect& area, const Edges& edges) {
  Rect inner{area.left + edges.left, area.top + edges.top, area.right - edges.right, area.bottom - edges.bottom};
  inner.right = std::max(inner.right, inner.left);
  inner.bottom = std::max(inner.bottom, inner.top);
  return inner;
}

void Control::Arrange(const Rect& area) {
  m_position = area;
  if (!IsContainer()) return;
  const Rect inner = Inside(area, m_padding);
  for (const auto& child : m_children) {
    // Placed children are offset from the container's outer corner, not from the padded inner
    // area, and are arranged whether or not they are visible.
    if (!child->m_placement) continue;
    const Rect& p = *child->m_placement;
    child->Arrange({area.left + p.left, area.top + p.top, area.left + p.right, area.top + p.bottom});
  }
  // Boxes share the inner area among their flow children; tabs give each unplaced page the whole
  // inner area, so hidden pages also get a position.
  if (m_kind != ControlKind::kTabs) {
    ArrangeBox(inner);
    return;
  }
  for (const auto& page : m_children) {
    if (page->m_placement) continue;
    Rect r = Inside(inner, page->m_margin);
    // A fixed size only shrinks the page from its top left and never grows it past the inner area.
    if (page->m_fixedWidth) r.right = std::min(r.right, r.left + page->m_fixedWidth);
    if (page->m_fixedHeight) r.bottom = std::min(r.bottom, r.top + page->m_fixedHeight);
    page->Arrange(r);
  }
}

// Children in the flow take their fixed size along the main axis; what is left is shared evenly
// by those without one. Across, a child takes its fixed size or the whole space, from the start.
void Control::ArrangeBox(const Rect& inner) {
  const bool vertical = m_kind == ControlKind::kVertical;
  auto along = [vertical](const Control& c) { return vertical ? c.m_fixedHeight : c.m_fixedWidth; };
  auto marginsAlong = [vertical](const Control& c) {
    return vertical ? c.m_margin.top + c.m_margin.bottom : c.m_margin.left + c.m_margin.right;
  };
  std::vector<Control*> flow;
  for (const auto& child : m_children) {
    if (!child->m_placement && child->m_visible) flow.push_back(child.get());
  }
  const int space = vertical ? inner.Height() : inner.Width();
  // For example, take a vertical box of inner height 100 with gap 5 and three margin-free
  // children, the middle one fixed at 20. Then taken = 2*5+20 = 30, two children are flexible and
  // share = 70/2 = 35, which gives 0..35, 40..60 and 65..100.
  int taken = flow.empty() ? 0 : m_gap * static_cast<int>(flow.size() - 1);
  int flexible = 0;
  for (const Control* c : flow) {
    taken += along(*c) + marginsAlong(*c);
    flexible += along(*c) == 0;
  }
  // When fixed sizes and gaps already fill the space, flexible children get 0; the remainder of
  // the division is left unused at the end.
  const int share = flexible ? std::max(space - taken, 0) / flexible : 0;

  int cursor = vertical ? inner.top : inner.left;
  for (Control* c : flow) {
    const int length = along(*c) ? along(*c) : share;
    Rect r;
    if (vertical) {
      r.top = cursor + c->m_margin.top;
      r.bottom = r.top + length;
      r.left = inner.left + c->m_margin.left;
      // A fixed cross size is used as is, even beyond the inner area; otherwise the child reaches
      // the far margin, but never less than empty.
      r.right = c->m_fixedWidth ? r.left + c->m_fixedWidth : std::max(inner.right - c->m_margin.right, r.left);
    } else {
      r.left = cursor + c->m_margin.left;
      r.right = r.left + length;
      r.top = inner.top + c->m_margin.top;
      r.bottom = c->m_fixedHeight ? r.top + c->m_fixedHeight : std::max(inner.bottom - c->m_margin.bottom, r.top);
    }
    c->Arrange(r);
    // Both margins and the gap advance the cursor, which matches what was counted in taken.
    cursor += length + marginsAlong(*c) + m_gap;
  }
  // Hidden children take no space; they keep an empty place where the flow reached them.
  for (const auto& child : m_children) {
    if (child->m_placement || child->m_visible) continue;
    child->Arrange({inner.left, inner.top, inner.left, inner.top});
  }
}

void Control::SetText(const std::wstring& text) {
  if (m_text == text) return;
  m_text = text;
  RequestRedraw();
  // Only edits notify, and the text is already stored when the handler runs.
  if (m_kind == ControlKind::kEdit) Notify(kNotifyTextChanged);
}


void Control::SetTextColour(Colour colour) { if (Assign(m_textColour, colour)) RequestRedraw(); }

void Control::SetFont(int font) { if (Assign(m_font, font)) RequestRedraw(); }

void Control::SetAlign(TextAlign align) { if (Assign(m_align, align)) RequestRedraw(); }

void Control::SetTextPadding(const Edges& padding) { if (Assign(m_textPadding, padding)) RequestRedraw(); }

void Control::SetBackgroundColour(Colour colour) {
  if (Assign(m_backgroundColour, colour)) RequestRedraw();
}

void Control::SetEnabled(bool enabled) { if (Assign(m_enabled, enabled)) RequestRedraw(); }

bool Control::IsClickable() const {
  return m_kind == ControlKind::kButton || m_kind == ControlKind::kOption || m_kind == ControlKind::kEdit;
}

void Control::SetHot(bool hot) { if (Assign(m_hot, hot)) RequestRedraw(); }

void Control::SetPushed(bool pushed) { if (Assign(m_pushed, pushed)) RequestRedraw(); }

const std::wstring& Control::Image(const std::wstring& slot) const {
  static const std::wstring kNone;
  auto it = m_images.find(slot);
  return it == m_images.end() ? kNone : it->second;
}

void Control::SetImage(const std::wstring& slot, const std::wstring& attributes) {
  if (Image(slot) == attributes) return;
  // An empty string removes the slot, so the map holds no empty entries and Image returns the
  // shared empty string for that slot.
  if (attributes.empty()) {
    m_images.erase(slot);
  } else {
    m_images[slot] = attributes;
  }
  RequestRedraw();
}

void Control::SetVisible(bool visible) {
  if (m_visible == visible) return;
  m_visible = visible;
  RequestArrange();
}

bool Control::IsShownInTree() const {
  for (const Control* c = this; c; c = c->m_parent) {
    if (!c->m_visible) return false;
  }
  return true;
}

bool Control::IsEnabledInTree() const {
  for (const Control* c = this; c; c = c->m_parent) {
    if (!c->m_enabled) return false;
  }
  return true;
}

void Control::SetSelected(bool selected) {
  if (m_selected == selected) return;
  // The other options of the group, found anywhere in the tree, are cleared first. Each one clears
  // with its own redraw and notification, so handlers see the old selection go before the new one
  // arrives. Deselecting touches no other control.
  if (selected && !m_group.empty()) ClearGroup(*Root());
  m_selected = selected;
  RequestRedraw();
  Notify(kNotifySelectChanged);
}

void Control::ClearGroup(Control& root) {
  // The identity check skips the option being selected, and the recursion visits every control
  // under the root.
  if (&root != this && root.m_kind == ControlKind::kOption && root.m_group == m_group) root.SetSelected(false);
  for (const auto& child : root.m_children) ClearGroup(*child);
}

Control* Control::Root() {
  Control* c = this;
  while (c->m_parent) c = c->m_parent;
  return c;
}

void Control::SetValue(int value) {
  // The upper bound is raised to the minimum so std::clamp never gets an inverted range. With a
  // range of 0..100, SetValue(150) stores 100 and SetValue(-5) stores 0.
  if (Assign(m_value, std::clamp(value, m_minimum, std::max(m_minimum, m_maximum)))) RequestRedraw();
}

void Control::SetRange(int minimum, int maximum) {
  m_minimum = minimum;
  m_maximum = std::max(minimum, maximum);
  RequestRedraw();
  // Pulls the current value into the new range; with 10..50, a value of 80 becomes 50.
  SetValue(m_value);
}

bool Control::SelectPage(int index) {
  if (m_kind != ControlKind::kTabs || index < 0 || index >= static_cast<int>(m_children.size())) return false;
  m_selectedPage = index;
  // Visibility is written directly rather than through SetVisible, so the whole switch requests a
  // single rearrange.
  for (size_t i = 0; i < m_children.size(); ++i) m_children[i]->m_visible = static_cast<int>(i) == index;
  RequestArrange();
  return true;
}

Control* Control::AddChild(std::unique_ptr<Control> child) {
  child->m_parent = this;
  // The child and everything below it take this window before joining, so their later requests
  // reach the same window.
  child->Attach(m_window);
  m_children.push_back(std::move(child));
  Control* added = m_children.back().get();
  // A new page shows only if its index equals the selected page; with the default page 0, the
  // first page shows and later ones start hidden.
  if (m_kind == ControlKind::kTabs) added->m_visible = static_cast<int>(m_children.size() - 1) == m_selectedPage;
  RequestArrange();
  return added;
}

Control* Control::Find(const std::wstring& name) {
  if (m_name == name) return this;
  for (const auto& child : m_children) {
    // The search is depth first in child order, and the first match in that walk wins.
    if (Control* found = child->Find(name)) return found;
  }
  return nullptr;
}

void Control::Attach(Window* window) {
  m_window = window;
  for (const auto& child : m_children) child->Attach(window);
}

void Control::Notify(const wchar_t* type) {
  if (m_window) m_window->SendNotify(this, type);
}

void Control::RequestArrange() {
  if (m_window) m_window->ArrangeControls();
}

void Control::RequestRedraw() {
  if (m_window) m_window->RequestRedraw();
}

}  // namespace skinui
