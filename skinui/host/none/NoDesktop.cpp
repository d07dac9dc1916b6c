// A build without a window host: no start ever finds a display, so an interactive start says so
// and ends, while silent installs run as everywhere.

#include "skinui/host/OpenDesktop.h"

namespace skinui {

std::unique_ptr<Desktop> OpenDesktop() { return nullptr; }

}  // namespace skinui
