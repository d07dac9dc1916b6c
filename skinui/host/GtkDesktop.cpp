#include "skinui/host/GtkDesktop.h"
#include "skinui/host/OpenDesktop.h"

#include <gtk/gtk.h>

#include "commonlib/logger/Log.h"
#include "commonlib/util/StringUtils.h"
#include "platform/EventLoop.h"
#include "platform/Paths.h"
#include "skinui/Window.h"
#include "skinui/host/ScreenWindow.h"
#include "skinui/host/StateTrace.h"

namespace skinui {

namespace {

constexpr char kFolderChooserTitle[] = "选择文件夹";

gboolean DeleteLater(gpointer screen) {
  delete static_cast<ScreenWindow*>(screen);
  return G_SOURCE_REMOVE;
}

void OnChooserResponse(GtkDialog*, gint response, gpointer result) { *static_cast<gint*>(result) = response; }

}  // namespace

std::unique_ptr<Desktop> OpenDesktop() { return GtkDesktop::Open(); }

std::unique_ptr<GtkDesktop> GtkDesktop::Open() {
  // Our texts are formatted in the C locale's numbers; GTK must not switch to the user's.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::unique_ptr<GtkDesktop>(new GtkDesktop);
}

GtkDesktop::~GtkDesktop() {
  if (m_syncSource) g_source_remove(m_syncSource);
  if (Desktop::Current() == this) Desktop::SetCurrent(nullptr);
}

ScreenWindow* GtkDesktop::Find(const Window* window) const {
  auto it = m_windows.find(window);
  return it == m_windows.end() ? nullptr : it->second.get();
}

void GtkDesktop::Present(Window& window) {
  window.Show(true);
  if (ScreenWindow* shown = Find(&window)) {
    shown->Sync();
    gtk_window_present(shown->Widget());
    return;
  }
  ScreenWindow* owner = Find(window.Owner());
  // The model disables the owner for a modal box only once its loop runs; the screen shows it at once.
  if (owner) gtk_widget_set_sensitive(GTK_WIDGET(owner->Widget()), FALSE);
  m_windows[&window] = std::make_unique<ScreenWindow>(window, owner ? owner->Widget() : nullptr);
  StateTrace::Instance().Presented(window);
}

void GtkDesktop::Withdraw(Window& window) {
  auto it = m_windows.find(&window);
  if (it == m_windows.end()) return;
  StateTrace::Instance().Withdrawn(window);
  ScreenWindow* screen = it->second.release();
  m_windows.erase(it);
  screen->Detach();
  // It may be inside one of its own handlers now (a click that closed it); it goes once they return.
  g_idle_add(DeleteLater, screen);
  // The model enables the owner again once the box's modal loop has returned: look then.
  if (window.Owner() && !m_syncSource) {
    m_syncSource = g_idle_add(
        [](gpointer self) {
          auto* desktop = static_cast<GtkDesktop*>(self);
          desktop->m_syncSource = 0;
          for (auto& [model, shown] : desktop->m_windows) shown->Sync();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

std::wstring GtkDesktop::BrowseForFolder(Window* owner, const std::wstring& initialDir) {
  ScreenWindow* parent = Find(owner);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(kFolderChooserTitle, parent ? parent->Widget() : nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消", GTK_RESPONSE_CANCEL,
                                                  "选择", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  std::string start;
  if (initialDir.empty() || !platform::ToHostPath(initialDir, start)) {
    gchar* current = g_get_current_dir();
    start = current;
    g_free(current);
  }
  // A directory still to be made: start at the nearest one that exists.
  while (!start.empty() && !g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
    gchar* up = g_path_get_dirname(start.c_str());
    const bool same = start == up;
    start = up;
    g_free(up);
    if (same) break;
  }
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  gint response = GTK_RESPONSE_NONE;
  g_signal_connect(dialog, "response", G_CALLBACK(OnChooserResponse), &response);
  gtk_widget_show(dialog);
  // Waits like a modal box: a quit met here ends the wait and stays pending for the main loop.
  platform::RunNestedLoop([&response] { return response != GTK_RESPONSE_NONE; });
  std::wstring result;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (chosen && !platform::FromHostPath(chosen, result)) result.clear();
    g_free(chosen);
  }
  gtk_widget_destroy(dialog);
  if (result.size() > 3 && result.back() == L'\\') result.pop_back();
  return result;
}

bool GtkDesktop::OpenInBrowser(Window* owner, const std::wstring& url) {
  ScreenWindow* parent = Find(owner);
  GError* error = nullptr;
  if (gtk_show_uri_on_window(parent ? parent->Widget() : nullptr, WideToUtf8(url).c_str(), GDK_CURRENT_TIME,
                             &error)) {
    return true;
  }
  LOG_WARN(L"打开网页失败 %s: %s", url.c_str(), Utf8ToWide(error ? error->message : "").c_str());
  if (error) g_error_free(error);
  return false;
}

}  // namespace skinui
