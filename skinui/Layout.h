#pragma once
// A window's layout read from our XML dialect: the window's size, caption, corners, shadow and
// fonts, and the tree of controls.
//
//   <skin width="280" height="115" caption="35" corner="2" shadow="file='shadow.png'">
//     <font face="宋体" size="12"/>                 fonts by index, the first is the default
//     <vbox background="#FFFFFFFF">                 exactly one root container
//       <hbox height="30" padding="10,0,0,0" gap="4"> ... </hbox>
//       <label name="lb_text" text="..." color="#FF000000" font="1" align="left"/>
//       <button name="btn_ok" width="70" image="file='a.png'" hover-image="..." tip="..."/>
//       <box place="10,10,30,30"/>                   placed (left,top,right,bottom) outside the flow
//     </vbox>
//   </skin>
//
// Elements: vbox, hbox, tabs (attribute page), label, button, option (selected, group), edit,
// progress (min, max, value), box (a plain control). Every control takes name, width, height,
// margin, padding, gap, place, text, text-padding, color, font, align (left|center|right), background, image,
// hover-image, pressed-image, disabled-image, selected-image, fore-image, tip, visible, enabled.
// Colours are #AARRGGBB or #RRGGBB. Anything else is an error, so a mistyped name cannot pass.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "skinui/Control.h"

namespace skinui {

struct FontFace {
  std::wstring face;
  int size = 0;
  bool operator==(const FontFace&) const = default;
};

class Layout {
 public:
  // Null, with the reason (and the line) in `error`, when the text is not a valid layout.
  static std::unique_ptr<Layout> Parse(std::string_view xml, std::wstring& error);

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // The top band by which the window is dragged.
  int CaptionHeight() const { return m_captionHeight; }
  int CornerRadius() const { return m_cornerRadius; }
  const std::wstring& ShadowImage() const { return m_shadowImage; }
  const std::vector<FontFace>& Fonts() const { return m_fonts; }
  Control& Root() const { return *m_root; }

  // Places every control within the window's size.
  void Arrange() const;

 private:
  friend class LayoutReader;

  int m_width = 0;
  int m_height = 0;
  int m_captionHeight = 0;
  int m_cornerRadius = 0;
  std::wstring m_shadowImage;
  std::vector<FontFace> m_fonts;
  std::unique_ptr<Control> m_root;
};

}  // namespace skinui
