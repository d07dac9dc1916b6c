#pragma once
// Reads the XML dialect described in Layout.h into a Layout. Used by Layout::Parse.

#include <memory>
#include <string>
#include <string_view>

#include "skinui/Layout.h"

namespace skinui {

class LayoutReader {
 public:
  explicit LayoutReader(std::string_view xml) : m_xml(xml) {}

  // Null with the reason in `error` when the text is not a valid layout.
  std::unique_ptr<Layout> Read(std::wstring& error);

 private:
  std::string_view m_xml;
};

}  // namespace skinui
