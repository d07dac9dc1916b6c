#pragma once
// The display host of this build.

#include <memory>

#include "skinui/host/Desktop.h"

namespace skinui {

// Opens the display and returns its desktop; null when there is none here (then nothing of the
// display was initialised, and the windows live on the model only).
std::unique_ptr<Desktop> OpenDesktop();

}  // namespace skinui
