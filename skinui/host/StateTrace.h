#pragma once
// A test seam, off unless KV_SCREEN_TRACE names a file: each time a window is painted, the
// controls whose visible state changed since its last paint are appended as one line each, so a
// test under a virtual display can read texts that the pixels cannot tell it:
//
//   paint<TAB>title<TAB>name<TAB>text=...<TAB>colour=#AARRGGBB<TAB>shown=1<TAB>enabled=1<TAB>selected=0<TAB>page=0
//   present<TAB>title            withdraw<TAB>title
//
// Texts are UTF-8; tabs and line breaks in them become blanks.

#include <fstream>
#include <map>
#include <string>

namespace skinui {

class Control;
class Window;

class StateTrace {
 public:
  // The trace named by the environment; disabled when KV_SCREEN_TRACE is unset or empty.
  static StateTrace& Instance();

  explicit StateTrace(const std::string& path);
  bool Enabled() const { return m_out.is_open(); }

  void Painted(const Window& window);
  void Presented(const Window& window);
  void Withdrawn(const Window& window);
  // The line a control gives (without the window's title), as Painted writes it.
  static std::string Describe(const Control& control);

 private:
  void Visit(const std::string& title, const Control& control, std::map<std::string, std::string>& last);
  void Write(const std::string& line);

  std::ofstream m_out;
  // window -> control name -> last line written
  std::map<const Window*, std::map<std::string, std::string>> m_last;
};

}  // namespace skinui
