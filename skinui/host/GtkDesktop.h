#pragma once
// The desktop on GTK 3. GTK runs on GLib's default main context, which the platform's event loop
// iterates, so the windows need no loop of their own; the folder chooser waits in a nested
// platform loop, like a message box.

#include <map>
#include <memory>
#include <string>

#include "skinui/host/Desktop.h"

namespace skinui {

class ScreenWindow;

class GtkDesktop : public Desktop {
 public:
  // Opens the display named by the environment; null when there is none (GTK is then left alone).
  static std::unique_ptr<GtkDesktop> Open();
  ~GtkDesktop() override;

  void Present(Window& window) override;
  void Withdraw(Window& window) override;
  std::wstring BrowseForFolder(Window* owner, const std::wstring& initialDir) override;
  bool OpenInBrowser(Window* owner, const std::wstring& url) override;

 private:
  GtkDesktop() = default;
  ScreenWindow* Find(const Window* window) const;

  std::map<const Window*, std::unique_ptr<ScreenWindow>> m_windows;
  unsigned m_syncSource = 0;
};

}  // namespace skinui
