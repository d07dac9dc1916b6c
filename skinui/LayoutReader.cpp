/*
 * Turns the XML text into a Layout, or into an error naming the line at fault. Read lets pugixml
 * parse the text, then walks the <skin> element: its size and window attributes, the <font> list,
 * and the one root control. TreeBuilder builds that control recursively, checking each element's
 * attributes against the setter table and applying them in the table's order. Any rule broken
 * anywhere below throws BadLayout through Fail, carrying the failing node's byte offset; Read
 * catches it once and converts the offset to a line with LineOf. Font indexes are checked only
 * after the whole tree is read, and the layout is arranged last.
 */
#include "skinui/LayoutReader.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "commonlib/util/StringUtils.h"

namespace skinui {

namespace {

// Thrown inside the reader only; Read turns it into the error text.
struct BadLayout {
  // Byte offset of the failing node in the XML text, as pugixml reports it; LineOf turns it into a
  // line number.
  ptrdiff_t offset;
  std::wstring reason;
};

// Every validation failure goes through here, so the single catch in Read handles them all; the
// node supplies where in the text the fault is.
[[noreturn]] void Fail(const pugi::xml_node& node, const std::wstring& reason) {
  throw BadLayout{node.offset_debug(), reason};
}

std::wstring Wide(const char* text) { return Utf8ToWide(text); }

// Accepts only a whole decimal int: from_chars rejects a leading plus or space, and the end check
// rejects trailing text such as "10px" or "10 ". A value outside int's range fails with
// result_out_of_range.
int ToNumber(const pugi::xml_node& node, const pugi::xml_attribute& attribute, std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    Fail(node, L"attribute " + Wide(attribute.name()) + L" is not a number: " + Wide(attribute.value()));
  }
  return value;
}

int Number(const pugi::xml_node& node, const pugi::xml_attribute& attribute) {
  return ToNumber(node, attribute, attribute.value());
}

// Splits on every comma, so an empty piece ("1,,2,3" or a trailing comma) fails in ToNumber. The
// count is checked only after all pieces have parsed, so "10,0,0" where four are needed fails with
// "needs 4 numbers".
std::vector<int> Numbers(const pugi::xml_node& node, const pugi::xml_attribute& attribute, size_t count) {
  std::vector<int> values;
  std::string_view text = attribute.value();
  for (;;) {
    const size_t comma = text.find(',');
    values.push_back(ToNumber(node, attribute, text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (values.size() != count) {
    Fail(node, L"attribute " + Wide(attribute.name()) + L" needs " + std::to_wstring(count) + L" numbers");
  }
  return values;
}

// The text gives the numbers in the order left, top, right, bottom.
Edges ToEdges(const pugi::xml_node& node, const pugi::xml_attribute& attribute) {
  const std::vector<int> v = Numbers(node, attribute, 4);
  return {v[0], v[1], v[2], v[3]};
}

Colour ToColour(const pugi::xml_node& node, const pugi::xml_attribute& attribute) {
  const std::string_view text = attribute.value();
  uint32_t value = 0;
  // The cast to unsigned char keeps isxdigit defined for bytes above 127.
  const bool wellFormed = (text.size() == 7 || text.size() == 9) && text[0] == '#' &&
                          std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (!wellFormed) Fail(node, L"attribute " + Wide(attribute.name()) + L" is not a colour: " + Wide(attribute.value()));
  // Cannot fail here: at most eight hex digits remain, which fit in uint32_t.
  std::from_chars(text.data() + 1, text.data() + text.size(), value, 16);
  // Six digits get full opacity, so "#336699" becomes 0xFF336699; eight digits keep the written
  // alpha.
  return text.size() == 7 ? (value | 0xFF000000u) : value;
}

bool ToBool(const pugi::xml_node& node, const pugi::xml_attribute& attribute) {
  const std::string_view text = attribute.value();
  if (text == "true") return true;
  if (text == "false") return false;
  // Only the exact lowercase words pass; "True" or "1" fails.
  Fail(node, L"attribute " + Wide(attribute.name()) + L" is not true or false: " + Wide(attribute.value()));
}

// Element names mapped to control kinds, built once on first use; Build uses the same table to
// decide which elements are known.
const std::map<std::string_view, ControlKind>& Kinds() {
  static const std::map<std::string_view, ControlKind> kKinds = {
      {"vbox", ControlKind::kVertical}, {"hbox", ControlKind::kHorizontal}, {"tabs", ControlKind::kTabs},
      {"label", ControlKind::kLabel},   {"button", ControlKind::kButton},   {"option", ControlKind::kOption},
      {"edit", ControlKind::kEdit},     {"progress", ControlKind::kProgress}, {"box", ControlKind::kPlain},
  };
  return kKinds;
}

// Maps each image attribute to the slot name the control stores it under; Painter looks the images
// up by the same slot names.
const std::map<std::string_view, const wchar_t*>& ImageSlots() {
  static const std::map<std::string_view, const wchar_t*> kSlots = {
      {"image", Control::kBackgroundSlot}, {"hover-image", L"hover"},       {"pressed-image", L"pressed"},
      {"disabled-image", L"disabled"},     {"selected-image", L"selected"}, {"fore-image", L"foreground"},
  };
  return kSlots;
}

using Setter = std::function<void(Control&, const pugi::xml_node&, const pugi::xml_attribute&)>;

// Attributes applied in this order, whatever order the element writes them in: the range before
// the value, so the value is kept within the layout's range rather than the default one.
const std::vector<std::pair<std::string_view, Setter>>& Setters() {
  using N = const pugi::xml_node&;
  using A = const pugi::xml_attribute&;
  // Each of the width and height setters keeps the other dimension as already set, so the two may
  // come in either order.
  static const std::vector<std::pair<std::string_view, Setter>> kSetters = {
      {"name", [](Control& c, N, A a) { c.SetName(Wide(a.value())); }},
      {"width", [](Control& c, N n, A a) { c.SetFixedSize(Number(n, a), c.FixedHeight()); }},
      {"height", [](Control& c, N n, A a) { c.SetFixedSize(c.FixedWidth(), Number(n, a)); }},
      {"margin", [](Control& c, N n, A a) { c.SetMargin(ToEdges(n, a)); }},
      {"padding", [](Control& c, N n, A a) { c.SetPadding(ToEdges(n, a)); }},
      {"gap", [](Control& c, N n, A a) { c.SetGap(Number(n, a)); }},
      {"place",
       [](Control& c, N n, A a) {
         // place uses the same four-number form as margin, read as the left, top, right and bottom
         // of a rectangle.
         const Edges e = ToEdges(n, a);
         c.SetPlacement({e.left, e.top, e.right, e.bottom});
       }},
      {"text", [](Control& c, N, A a) { c.SetText(Wide(a.value())); }},
      {"color", [](Control& c, N n, A a) { c.SetTextColour(ToColour(n, a)); }},
      {"font", [](Control& c, N n, A a) { c.SetFont(Number(n, a)); }},
      {"align",
       [](Control& c, N n, A a) {
         const std::string_view v = a.value();
         // Returning the void setter's call ends the lambda on a match; any other word reaches
         // Fail.
         if (v == "left") return c.SetAlign(TextAlign::kLeft);
         if (v == "center") return c.SetAlign(TextAlign::kCenter);
         if (v == "right") return c.SetAlign(TextAlign::kRight);
         Fail(n, L"attribute align is not left, center or right: " + Wide(a.value()));
       }},
      {"background", [](Control& c, N n, A a) { c.SetBackgroundColour(ToColour(n, a)); }},
      {"text-padding", [](Control& c, N n, A a) { c.SetTextPadding(ToEdges(n, a)); }},
      {"tip", [](Control& c, N, A a) { c.SetTooltip(Wide(a.value())); }},
      {"visible", [](Control& c, N n, A a) { c.SetVisible(ToBool(n, a)); }},
      {"enabled", [](Control& c, N n, A a) { c.SetEnabled(ToBool(n, a)); }},
      {"group", [](Control& c, N, A a) { c.SetGroup(Wide(a.value())); }},
      {"selected", [](Control& c, N n, A a) { c.SetSelected(ToBool(n, a)); }},
      {"min", [](Control& c, N n, A a) { c.SetRange(Number(n, a), c.Maximum()); }},
      {"max", [](Control& c, N n, A a) { c.SetRange(c.Minimum(), Number(n, a)); }},
      {"value", [](Control& c, N n, A a) { c.SetValue(Number(n, a)); }},
  };
  return kSetters;
}

class TreeBuilder {
 public:
  // Builds one element and, recursively, its children. A single builder serves the whole tree, so
  // names stay unique across all of it.
  std::unique_ptr<Control> Build(const pugi::xml_node& node) {
    auto kind = Kinds().find(node.name());
    if (kind == Kinds().end()) Fail(node, L"unknown element <" + Wide(node.name()) + L">");
    auto control = std::make_unique<Control>(kind->second);
    // Every attribute is checked before any is applied, so a misspelt one fails even when it
    // follows valid ones.
    CheckAttributes(node);
    // Walks the table rather than the element's attributes, so the order stays fixed however the
    // XML writes them.
    for (const auto& [name, setter] : Setters()) {
      if (pugi::xml_attribute a = node.attribute(name.data())) setter(*control, node, a);
    }
    for (const auto& [name, slot] : ImageSlots()) {
      if (pugi::xml_attribute a = node.attribute(name.data())) control->SetImage(slot, Wide(a.value()));
    }
    // Empty names are never recorded, so any number of unnamed controls is allowed; a non-empty
    // name repeated anywhere in the tree fails.
    if (!control->Name().empty() && !m_names.insert(control->Name()).second) {
      Fail(node, L"name used twice: " + control->Name());
    }
    // pugixml's default parsing drops whitespace between elements, so only real text reaches the
    // text check.
    for (const pugi::xml_node& child : node.children()) {
      if (child.type() == pugi::node_comment) continue;
      if (child.type() != pugi::node_element) Fail(child, L"text inside <" + Wide(node.name()) + L">");
      // A non-container fails on its first child element.
      if (!control->IsContainer()) Fail(child, L"<" + Wide(node.name()) + L"> cannot hold controls");
      control->AddChild(Build(child));
    }
    // Handled after the children are added, since SelectPage needs the pages to exist. "page"
    // passes CheckAttributes on any element, but it fails here on anything other than tabs, or
    // when SelectPage rejects the index.
    if (pugi::xml_attribute page = node.attribute("page")) {
      if (kind->second != ControlKind::kTabs || !control->SelectPage(Number(node, page))) {
        Fail(node, L"attribute page names no page: " + Wide(page.value()));
      }
    }
    return control;
  }

 private:
  // An attribute is known when it is page, an image slot or a setter's name. There is no list per
  // element, so min on a label passes.
  static void CheckAttributes(const pugi::xml_node& node) {
    for (const pugi::xml_attribute& a : node.attributes()) {
      const std::string_view name = a.name();
      const bool known = name == "page" || ImageSlots().count(name) ||
                         std::any_of(Setters().begin(), Setters().end(), [&](const auto& s) { return s.first == name; });
      if (!known) Fail(node, L"unknown attribute " + Wide(a.name()) + L" of <" + Wide(node.name()) + L">");
    }
  }

  // Non-empty control names seen so far in this tree.
  std::set<std::wstring> m_names;
};

// Font indexes are checked once the whole layout is read: fonts may follow the controls.
void CheckFonts(const Control& control, const pugi::xml_node& skin, size_t fonts) {
  // -1 passes alongside the real indexes, and Painter then uses the first font; with two fonts, 0,
  // 1 and -1 pass while 2 or -2 fail. The error points at <skin>, since the control's own node is
  // no longer at hand.
  if (control.Font() < -1 || control.Font() >= static_cast<int>(fonts)) {
    Fail(skin, L"control " + control.Name() + L" names font " + std::to_wstring(control.Font()) + L" of " +
                   std::to_wstring(fonts));
  }
  for (const auto& child : control.Children()) CheckFonts(*child, skin, fonts);
}

int LineOf(std::string_view text, ptrdiff_t offset) {
  offset = std::clamp<ptrdiff_t>(offset, 0, static_cast<ptrdiff_t>(text.size()));
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// Used for the width and height of <skin>: an absent value, a non-number or a value not above zero
// all fail.
int RequiredNumber(const pugi::xml_node& node, const char* name) {
  pugi::xml_attribute a = node.attribute(name);
  if (!a) Fail(node, L"<skin> needs attribute " + Wide(name));
  const int value = Number(node, a);
  if (value <= 0) Fail(node, L"attribute " + Wide(name) + L" must be above 0");
  return value;
}

}  // namespace

std::unique_ptr<Layout> LayoutReader::Read(std::wstring& error) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(m_xml.data(), m_xml.size(), pugi::parse_default, pugi::encoding_utf8);
  // A pugixml parse failure is reported from its own description and offset; every later error is
  // reported through BadLayout.
  if (!parsed) {
    error = L"line " + std::to_wstring(LineOf(m_xml, parsed.offset)) + L": " + Wide(parsed.description());
    return nullptr;
  }
  try {
    // document_element is an empty node when there is no element, and its empty name also fails
    // the check.
    const pugi::xml_node skin = document.document_element();
    if (std::string_view(skin.name()) != "skin") Fail(skin, L"the top element is not <skin>");
    auto layout = std::make_unique<Layout>();
    // Width and height are read first, so their errors come before those of other attributes; the
    // loop below then only has to skip them.
    layout->m_width = RequiredNumber(skin, "width");
    layout->m_height = RequiredNumber(skin, "height");
    for (const pugi::xml_attribute& a : skin.attributes()) {
      const std::string_view name = a.name();
      // caption and corner accept any integer, zero or negative included; Painter treats a radius
      // of zero or less as square corners.
      if (name == "caption") {
        layout->m_captionHeight = Number(skin, a);
      } else if (name == "corner") {
        layout->m_cornerRadius = Number(skin, a);
      } else if (name == "shadow") {
        layout->m_shadowImage = Wide(a.value());
      } else if (name != "width" && name != "height") {
        Fail(skin, L"unknown attribute " + Wide(a.name()) + L" of <skin>");
      }
    }
    TreeBuilder builder;
    // Fonts and the root may come in any order; fonts are numbered in the order written, whatever
    // lies between them.
    for (const pugi::xml_node& child : skin.children()) {
      if (child.type() == pugi::node_comment) continue;
      if (child.type() != pugi::node_element) Fail(child, L"text inside <skin>");
      if (std::string_view(child.name()) == "font") {
        // A missing face gives an empty string and a missing size gives 0, so both fail on the
        // next line.
        FontFace font{Wide(child.attribute("face").value()), child.attribute("size") ? Number(child, child.attribute("size")) : 0};
        if (font.face.empty() || font.size <= 0) Fail(child, L"<font> needs a face and a size above 0");
        layout->m_fonts.push_back(font);
        continue;
      }
      // Checked before building, so a second root fails at its own position without being built.
      if (layout->m_root) Fail(child, L"<skin> holds more than one root control");
      layout->m_root = builder.Build(child);
      // The root is built fully before the container check, so errors inside it are reported
      // first.
      if (!layout->m_root->IsContainer()) Fail(child, L"the root control is not a container");
    }
    if (!layout->m_root) Fail(skin, L"<skin> holds no controls");
    // Needs the final font count, so it runs after the loop.
    CheckFonts(*layout->m_root, skin, layout->m_fonts.size());
    // Arranged here so every control has its position when the layout is returned.
    layout->Arrange();
    return layout;
  } catch (const BadLayout& bad) {
    // The reason is prefixed with the line of the node that failed.
    error = L"line " + std::to_wstring(LineOf(m_xml, bad.offset)) + L": " + bad.reason;
    return nullptr;
  }
}

}  // namespace skinui
