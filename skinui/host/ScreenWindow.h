#pragma once
// One model window on the screen: an undecorated, fixed-size GtkWindow whose drawing area is
// painted from the model, with a real GtkEntry over each edit control. Pointer and keys go to the
// model as a user's input (hot and pushed states, clicks, the default keys); the model's changes
// come back through its redraw handler, which queues one paint and one state sync (GTK coalesces
// the paints), so an idle window costs nothing.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "skinui/Control.h"
#include "skinui/Painter.h"

namespace skinui {

class Window;

class ScreenWindow {
 public:
  // owner: the owner's GtkWindow, or null.
  ScreenWindow(Window& model, GtkWindow* owner);
  ~ScreenWindow();
  ScreenWindow(const ScreenWindow&) = delete;
  ScreenWindow& operator=(const ScreenWindow&) = delete;

  GtkWindow* Widget() const { return GTK_WINDOW(m_window); }
  // The model is being destroyed: no input reaches it any more and the window leaves the screen.
  void Detach();
  // Brings the GTK side in step with the model now (entries, sensitivity, minimised state).
  void Sync();

 private:
  struct Entry {
    Control* control = nullptr;
    GtkWidget* widget = nullptr;
    Rect place;
  };

  // The model while it exists (null after Detach or once its handle is gone).
  Window* Model() const;
  void QueueSync();
  // What the painter would draw, as text: a redraw request that leaves it alone paints nothing,
  // so a timer that sets the same look (or the look of a hidden page) costs no painting.
  std::wstring Look() const;
  void AddEntries(Control& control);
  void SyncEntry(Entry& entry);
  void SetHot(Control* control);
  bool Clickable(const Control* control) const;

  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
  static gboolean OnLeave(GtkWidget* widget, GdkEventCrossing* event, gpointer self);
  static gboolean OnPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnRelease(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean OnWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static void OnEntryChanged(GtkEditable* editable, gpointer self);
  static gboolean OnIdleSync(gpointer self);

  Painter m_painter;
  Window* m_model;
  platform::WindowHandle m_handle;
  GtkWidget* m_window = nullptr;
  GtkWidget* m_area = nullptr;
  std::vector<Entry> m_entries;
  std::wstring m_paintedLook;
  Control* m_hot = nullptr;
  Control* m_pressed = nullptr;
  bool m_iconified = false;
  bool m_syncing = false;
  guint m_syncSource = 0;
};

}  // namespace skinui
