#pragma once
// What the application asks of the display: show a window, take it away again, ask for a folder
// and open a link in the browser. Silent runs and the model tests have no desktop (Current() is
// null), so nothing of this ever reaches a display there; kvsetup installs one when it shows its
// windows.

#include <string>

#include "skinui/Window.h"

namespace skinui {

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The desktop in use, or null (no display: the windows live on the model only).
  static Desktop* Current() { return CurrentSlot(); }
  static void SetCurrent(Desktop* desktop) { CurrentSlot() = desktop; }

  // Marks the window shown, and puts it on the desktop when there is one.
  static void Show(Window& window) {
    if (Current()) {
      Current()->Present(window);
    } else {
      window.Show(true);
    }
  }
  // Takes the window off the desktop, if any (a window calls it while it is being destroyed).
  static void Forget(Window& window) {
    if (Current()) Current()->Withdraw(window);
  }

  // Marks the window shown and puts it on the screen, centred on its owner (or on the monitor without one), and
  // keeps it in step with the model until Withdraw. A window with an owner is modal to it.
  virtual void Present(Window& window) = 0;
  // Takes the window off the screen; called while the model window is being destroyed.
  virtual void Withdraw(Window& window) = 0;
  // The folder the user picks, as a Windows path; "" when the chooser is cancelled. It starts at
  // initialDir (the current directory when empty).
  virtual std::wstring BrowseForFolder(Window* owner, const std::wstring& initialDir) = 0;
  // Opens the address in the default browser; false when nothing could take it.
  virtual bool OpenInBrowser(Window* owner, const std::wstring& url) = 0;

 private:
  static Desktop*& CurrentSlot() {
    static Desktop* current = nullptr;
    return current;
  }
};

}  // namespace skinui
