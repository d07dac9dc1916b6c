/*
 * Writes the screen trace. Instance reads the path from KV_SCREEN_TRACE once and opens it for
 * appending; without a path every call returns at once. Painted walks a window's tree and writes a
 * line for each named control whose description differs from the last one written for that window,
 * remembered per window pointer until Withdrawn erases it. Each public writer flushes.
 */
#include "skinui/host/StateTrace.h"

#include <cstdio>
#include <cstdlib>

#include "commonlib/util/StringUtils.h"
#include "skinui/Control.h"
#include "skinui/Window.h"

namespace skinui {

namespace {

// Tabs and line breaks become spaces so each record stays on one tab-separated line.
std::string Flat(const std::wstring& text) {
  std::string utf8 = WideToUtf8(text);
  for (char& c : utf8) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return utf8;
}

}  // namespace

StateTrace& StateTrace::Instance() {
  static StateTrace trace([] {
    const char* path = std::getenv("KV_SCREEN_TRACE");
    return std::string(path ? path : "");
  }());
  return trace;
}

StateTrace::StateTrace(const std::string& path) {
  if (!path.empty()) m_out.open(path, std::ios::app);
}

std::string StateTrace::Describe(const Control& control) {
  char colour[16];
  // All eight hex digits are printed, alpha included.
  std::snprintf(colour, sizeof colour, "#%08X", static_cast<unsigned>(control.TextColour()));
  std::string line = Flat(control.Name()) + "\ttext=" + Flat(control.Text()) + "\tcolour=" + colour +
                     "\tshown=" + (control.IsShownInTree() ? "1" : "0") +
                     "\tenabled=" + (control.IsEnabledInTree() ? "1" : "0") +
                     "\tselected=" + (control.IsSelected() ? "1" : "0");
  if (control.Kind() == ControlKind::kTabs) line += "\tpage=" + std::to_string(control.SelectedPage());
  if (control.Kind() == ControlKind::kProgress) line += "\tvalue=" + std::to_string(control.Value());
  return line;
}

void StateTrace::Painted(const Window& window) {
  if (!Enabled() || !window.GetLayout()) return;
  Visit(Flat(window.Title()), window.GetLayout()->Root(), m_last[&window]);
  m_out.flush();
}

// Unnamed controls write nothing, but their children are still visited. A control's first paint
// always writes, because its remembered line starts empty and a described line never is.
void StateTrace::Visit(const std::string& title, const Control& control, std::map<std::string, std::string>& last) {
  if (!control.Name().empty()) {
    std::string line = Describe(control);
    std::string& before = last[WideToUtf8(control.Name())];
    if (line != before) {
      Write("paint\t" + title + "\t" + line);
      before = std::move(line);
    }
  }
  for (const auto& child : control.Children()) Visit(title, *child, last);
}

void StateTrace::Presented(const Window& window) {
  if (!Enabled()) return;
  Write("present\t" + Flat(window.Title()));
  m_out.flush();
}

void StateTrace::Withdrawn(const Window& window) {
  if (!Enabled()) return;
  // Forgetting the lines makes a later window at the same address, or this one painted again,
  // write every control afresh.
  m_last.erase(&window);
  Write("withdraw\t" + Flat(window.Title()));
  m_out.flush();
}

void StateTrace::Write(const std::string& line) { m_out << line << '\n'; }

}  // namespace skinui
