#pragma once
// What a control tells its window: the kind of event, the control, and two values whose meaning
// depends on the kind ("timer": wparam = the control's timer id).

#include <cstdint>
#include <string>

#include "skinui/Control.h"

namespace skinui {

inline constexpr wchar_t kNotifyClick[] = L"click";
inline constexpr wchar_t kNotifyTextChanged[] = L"textchanged";
inline constexpr wchar_t kNotifySelectChanged[] = L"selectchanged";
inline constexpr wchar_t kNotifyTimer[] = L"timer";

struct Notification {
  std::wstring type;
  Control* sender = nullptr;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;

  bool Is(const wchar_t* kind, const wchar_t* senderName) const {
    return type == kind && sender && sender->Name() == senderName;
  }
};

}  // namespace skinui
