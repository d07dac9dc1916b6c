/*
 * Parses layout text through LayoutReader and arranges the root control over the window's whole
 * area.
 */
#include "skinui/Layout.h"

#include "skinui/LayoutReader.h"

namespace skinui {

std::unique_ptr<Layout> Layout::Parse(std::string_view xml, std::wstring& error) {
  return LayoutReader(xml).Read(error);
}

void Layout::Arrange() const { m_root->Arrange({0, 0, m_width, m_height}); }

}  // namespace skinui
