/*
 * Puts a model window on the screen as a GTK top-level window. The constructor builds an
 * undecorated window holding a fixed container with a drawing area and one GtkEntry per edit
 * control, then wires pointer, key, window and entry signals to static callbacks that receive this
 * object. Input becomes model calls (hot and pushed states, SimulateClick, SimulateKey,
 * SimulateTextInput). The model's redraw handler queues one idle Sync, which repaints only when
 * the Look text differs from the one last painted, and copies places, visibility, sensitivity,
 * text and minimised state back to GTK. Every callback first checks Model(), so once the model is
 * detached or its handle no longer resolves, input is dropped.
 */
#include "skinui/host/ScreenWindow.h"

#include <cstdio>
#include <string>
#include <utility>

#include "commonlib/util/StringUtils.h"
#include "skinui/Control.h"
#include "skinui/SkinArchive.h"
#include "skinui/Window.h"
#include "skinui/host/StateTrace.h"

namespace skinui {

namespace {

// The window icon in the skin archive; a skin without it leaves the desktop's default icon.
constexpr char kIconFile[] = "app_icon.png";

// The entry takes the edit control's place exactly, so GTK's theme must not add its own height;
// it is opaque in the control's colours, over the text the painter draws there.
constexpr char kEntryCss[] =
    "entry { min-height: 0; padding: 0 4px; margin: 0; border-radius: 0; border-width: 0;"
    " box-shadow: none; font-size: 12px; background-color: %s; color: %s; }";

// A colour whose top byte is zero counts as unset and gives the fallback; otherwise only the low
// 24 bits are printed, so 0xFF336699 gives "#336699" and 0x00336699 gives the fallback.
std::string CssColour(Colour colour, const char* fallback) {
  if ((colour >> 24) == 0) return fallback;
  char text[16];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(colour & 0xFFFFFF));
  return text;
}

// Returns a pixbuf the caller owns, or null when the archive lacks the file or its bytes do not
// decode. The loader owns the pixbuf it hands out, so the extra reference keeps it alive past the
// loader's unref.
GdkPixbuf* LoadIcon() {
  std::string bytes;
  if (!SkinArchive::Embedded().Read(kIconFile, bytes)) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon) g_object_ref(icon);
  }
  g_object_unref(loader);
  return icon;
}

// Only buttons and options can become hot, pushed or clicked; a null control is not pressable.
bool Pressable(const Control* control) {
  return control && (control->Kind() == ControlKind::kButton || control->Kind() == ControlKind::kOption);
}

// The provider is added at application priority so it overrides the theme; the style context holds
// its own reference, so dropping ours at the end leaves the CSS in force.
void StyleEntry(GtkWidget* entry, const Control& control) {
  const std::string background = CssColour(control.BackgroundColour(), "#FFFFFF");
  const std::string text = CssColour(control.TextColour(), "#000000");
  char css[512];
  std::snprintf(css, sizeof css, kEntryCss, background.c_str(), text.c_str());
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(entry), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// Serialises, depth first, what the painter depends on for each control shown in the tree: four
// strings each ended by 0x1f, nine numbers each ended by a comma, four flag letters, then 0x1e
// closing the control. A hidden control returns before its children, so changes inside a hidden
// page leave the look as it was.
void AppendLook(const Control& control, std::wstring& look) {
  if (!control.IsShownInTree()) return;
  const Rect& place = control.Position();
  look += control.Name() + L'\x1f' + Painter::StateImage(control) + L'\x1f' +
          control.Image(Control::kForegroundSlot) + L'\x1f' + control.Text() + L'\x1f';
  for (long long n : {static_cast<long long>(control.TextColour()), static_cast<long long>(control.BackgroundColour()),
                      static_cast<long long>(control.Value()), static_cast<long long>(control.Font()),
                      static_cast<long long>(control.Align()), static_cast<long long>(place.left),
                      static_cast<long long>(place.top), static_cast<long long>(place.right),
                      static_cast<long long>(place.bottom)}) {
    look += std::to_wstring(n) + L',';
  }
  look += control.IsHot() ? L'h' : L'-';
  look += control.IsPushed() ? L'p' : L'-';
  look += control.IsSelected() ? L's' : L'-';
  look += control.IsEnabledInTree() ? L'e' : L'-';
  look += L'\x1e';
  for (const auto& child : control.Children()) AppendLook(*child, look);
}

}  // namespace

ScreenWindow::ScreenWindow(Window& model, GtkWindow* owner) : m_model(&model), m_handle(model.Handle()) {
  const Layout* layout = model.GetLayout();
  const int width = layout ? layout->Width() : 0;
  const int height = layout ? layout->Height() : 0;
  // Controls are arranged before AddEntries reads their positions.
  model.ArrangeControls();

  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(m_window);
  gtk_window_set_title(window, WideToUtf8(model.Title()).c_str());
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  // The close item of the window menu is disabled: the window manager offers no close.
  gtk_window_set_deletable(window, FALSE);
  gtk_window_set_default_size(window, width, height);
  // With an owner the window is modal, transient for it and centred on it; without one it is
  // centred on the screen.
  if (owner) {
    gtk_window_set_transient_for(window, owner);
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (GdkPixbuf* icon = LoadIcon()) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }

  // The fixed container is the window's only child; AddEntries and SyncEntry find it again through
  // gtk_bin_get_child. The drawing area sits at its origin, with the entries over it.
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(m_window), fixed);
  m_area = gtk_drawing_area_new();
  gtk_widget_set_size_request(m_area, width, height);
  // Without these masks the drawing area would get no motion, button or leave events.
  gtk_widget_add_events(m_area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_LEAVE_NOTIFY_MASK);
  gtk_fixed_put(GTK_FIXED(fixed), m_area, 0, 0);
  if (layout) AddEntries(layout->Root());

  g_signal_connect(m_area, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(m_area, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(m_area, "leave-notify-event", G_CALLBACK(OnLeave), this);
  g_signal_connect(m_area, "button-press-event", G_CALLBACK(OnPress), this);
  g_signal_connect(m_area, "button-release-event", G_CALLBACK(OnRelease), this);
  g_signal_connect(m_window, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(m_window, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(m_window, "window-state-event", G_CALLBACK(OnWindowState), this);

  // From here on a redraw request from the model only queues an idle Sync; Detach removes the
  // handler again.
  model.SetRedrawHandler([this] { QueueSync(); });
  // Only the contents are shown here; the window's own visibility is left to Sync and the present
  // call after it.
  gtk_widget_show_all(fixed);
  Sync();
  gtk_window_present(window);
}

// Detach removes the redraw handler first, and a pending idle source is removed so OnIdleSync
// cannot run on a destroyed object.
ScreenWindow::~ScreenWindow() {
  Detach();
  if (m_syncSource) g_source_remove(m_syncSource);
  gtk_widget_destroy(m_window);
}

// Returns the model only while m_model is set and the stored handle still resolves to that same
// pointer; otherwise null, which every callback takes as a reason to ignore its event.
Window* ScreenWindow::Model() const {
  return m_model && Window::FromHandle(m_handle) == m_model ? m_model : nullptr;
}

// Clearing m_hot and m_pressed drops the pointers into the model's controls, so later motion or a
// release cannot reach them. The window is only hidden here; the destructor destroys it.
void ScreenWindow::Detach() {
  if (Window* model = Model()) model->SetRedrawHandler(nullptr);
  m_model = nullptr;
  m_hot = m_pressed = nullptr;
  gtk_widget_hide(m_window);
}

// Walks the whole tree, hidden controls included, so every edit control gets one entry, which
// SyncEntry later shows or hides. The control's rectangle is used as window coordinates in the
// fixed container.
void ScreenWindow::AddEntries(Control& control) {
  if (control.Kind() == ControlKind::kEdit) {
    GtkWidget* widget = gtk_entry_new();
    StyleEntry(widget, control);
    gtk_entry_set_has_frame(GTK_ENTRY(widget), FALSE);
    const Rect& place = control.Position();
    gtk_widget_set_size_request(widget, place.Width(), place.Height());
    gtk_fixed_put(GTK_FIXED(gtk_bin_get_child(GTK_BIN(m_window))), widget, place.left, place.top);
    g_signal_connect(widget, "changed", G_CALLBACK(OnEntryChanged), this);
    m_entries.push_back({&control, widget, place});
  }
  for (const auto& child : control.Children()) AddEntries(*child);
}

// Any number of redraw requests between two idle runs produce one callback; a nonzero id means one
// is pending.
void ScreenWindow::QueueSync() {
  if (!m_syncSource) m_syncSource = g_idle_add(OnIdleSync, this);
}

// The id is cleared before Sync, so a redraw request raised during Sync queues a fresh callback;
// G_SOURCE_REMOVE makes each source run once.
gboolean ScreenWindow::OnIdleSync(gpointer self) {
  auto* screen = static_cast<ScreenWindow*>(self);
  screen->m_syncSource = 0;
  screen->Sync();
  return G_SOURCE_REMOVE;
}

std::wstring ScreenWindow::Look() const {
  std::wstring look;
  if (Window* model = Model(); model && model->GetLayout()) AppendLook(model->GetLayout()->Root(), look);
  return look;
}

void ScreenWindow::Sync() {
  Window* model = Model();
  if (!model) return;
  if (Look() != m_paintedLook) gtk_widget_queue_draw(m_area);
  for (Entry& entry : m_entries) SyncEntry(entry);
  gtk_widget_set_sensitive(m_window, model->IsEnabled());
  if (model->IsShown() != gtk_widget_get_visible(m_window)) gtk_widget_set_visible(m_window, model->IsShown());
  // m_iconified holds what was last asked of or reported by the window manager (OnWindowState also
  // sets it), so iconify and deiconify are each sent once per change of the model's minimised
  // state.
  if (model->IsMinimized() && !m_iconified) {
    m_iconified = true;
    gtk_window_iconify(Widget());
  } else if (!model->IsMinimized() && m_iconified) {
    m_iconified = false;
    gtk_window_deiconify(Widget());
  }
}

// The text is set only when it differs, and m_syncing is raised around the set so the changed
// signal it causes is not sent back to the model as user input.
void ScreenWindow::SyncEntry(Entry& entry) {
  const Control& control = *entry.control;
  const Rect& place = control.Position();
  // Moving a child lays the window out again, even to where it is.
  if (place != entry.place) {
    entry.place = place;
    gtk_fixed_move(GTK_FIXED(gtk_bin_get_child(GTK_BIN(m_window))), entry.widget, place.left, place.top);
    gtk_widget_set_size_request(entry.widget, place.Width(), place.Height());
  }
  gtk_widget_set_visible(entry.widget, control.IsShownInTree());
  gtk_widget_set_sensitive(entry.widget, control.IsEnabledInTree());
  const std::string text = WideToUtf8(control.Text());
  if (text != gtk_entry_get_text(GTK_ENTRY(entry.widget))) {
    m_syncing = true;
    gtk_entry_set_text(GTK_ENTRY(entry.widget), text.c_str());
    m_syncing = false;
  }
}

// Finds the entry of the widget that changed and passes its text on only when it differs from the
// control's text, so a text the model already holds is not replayed.
void ScreenWindow::OnEntryChanged(GtkEditable* editable, gpointer self) {
  auto* screen = static_cast<ScreenWindow*>(self);
  Window* model = screen->Model();
  if (screen->m_syncing || !model) return;
  for (Entry& entry : screen->m_entries) {
    if (entry.widget != GTK_WIDGET(editable)) continue;
    const std::wstring text = Utf8ToWide(gtk_entry_get_text(GTK_ENTRY(editable)));
    // The model raises "textchanged" from its text setter, as for a text the code puts there.
    if (text != entry.control->Text()) model->SimulateTextInput(entry.control->Name(), text);
  }
}

// Clickable means pressable, and shown and enabled through all its ancestors.
bool ScreenWindow::Clickable(const Control* control) const {
  return Pressable(control) && control->IsShownInTree() && control->IsEnabledInTree();
}

// Keeps at most one hot control: the old one is cleared before the new one is set, and the same
// control again does nothing.
void ScreenWindow::SetHot(Control* control) {
  if (control == m_hot) return;
  if (m_hot) m_hot->SetHot(false);
  m_hot = control;
  if (m_hot) m_hot->SetHot(true);
}


// Paints the whole model, then records the look just painted, so Sync compares later states with
// what is on screen; the trace then writes the controls that changed. Returning TRUE stops other
// draw handlers.
gboolean ScreenWindow::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* screen = static_cast<ScreenWindow*>(self);
  Window* model = screen->Model();
  if (!model) return TRUE;
  screen->m_painter.Paint(*model, cr);
  screen->m_paintedLook = screen->Look();
  StateTrace::Instance().Painted(*model);
  return TRUE;
}

// Whatever ClickableAt returns, only a clickable control becomes hot; a disabled control or empty
// space clears the hot one. A disabled model window ignores motion.
gboolean ScreenWindow::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto* screen = static_cast<ScreenWindow*>(self);
  Window* model = screen->Model();
  if (!model || !model->IsEnabled()) return TRUE;
  Control* under = model->ClickableAt(static_cast<int>(event->x), static_cast<int>(event->y));
  screen->SetHot(screen->Clickable(under) ? under : nullptr);
  return TRUE;
}

gboolean ScreenWindow::OnLeave(GtkWidget*, GdkEventCrossing*, gpointer self) {
  auto* screen = static_cast<ScreenWindow*>(self);
  if (screen->Model()) screen->SetHot(nullptr);
  return TRUE;
}

gboolean ScreenWindow::OnPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* screen = static_cast<ScreenWindow*>(self);
  Window* model = screen->Model();
  // The second press of a double click arrives twice (as a press and as a double press).
  if (!model || event->type != GDK_BUTTON_PRESS || event->button != 1 || !model->IsEnabled()) return TRUE;
  // A disabled button takes the press too (it does nothing with it); the caption drags only
  // where no control answers.
  if (Control* under = model->ClickableAt(static_cast<int>(event->x), static_cast<int>(event->y))) {
    if (screen->Clickable(under)) {
      screen->m_pressed = under;
      under->SetPushed(true);
    }
    return TRUE;
  }
  // A press on no control within the caption height starts a window-manager move; a press lower
  // down does nothing.
  const Layout* layout = model->GetLayout();
  if (layout && event->y < layout->CaptionHeight()) {
    gtk_window_begin_move_drag(screen->Widget(), static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  }
  return TRUE;
}

gboolean ScreenWindow::OnRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* screen = static_cast<ScreenWindow*>(self);
  Window* model = screen->Model();
  // The pressed control is taken and cleared at the start of every release, before any check.
  Control* pressed = std::exchange(screen->m_pressed, nullptr);
  if (!model || !pressed || event->button != 1) return TRUE;
  pressed->SetPushed(false);
  Control* under = model->ClickableAt(static_cast<int>(event->x), static_cast<int>(event->y));
  // A click is a press and a release on the same enabled control. The handler may run a modal
  // loop (a message box) before it returns.
  if (under == pressed && screen->Clickable(under)) model->SimulateClick(under->Name());
  // After the click, which may have run a modal loop, the GTK side is brought in step at once
  // instead of waiting for the idle callback.
  screen->Sync();
  return TRUE;
}

// Only Escape and Enter (main or keypad) go to the model and are consumed; other keys return FALSE
// so GTK passes them on to the focused entry. Without a model no key is consumed.
gboolean ScreenWindow::OnKey(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* screen = static_cast<ScreenWindow*>(self);
  Window* model = screen->Model();
  if (!model) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_Escape:
      model->SimulateKey(Key::kEscape);
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      model->SimulateKey(Key::kEnter);
      return TRUE;
    default:
      return FALSE;  // the entry's keys
  }
}

gboolean ScreenWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer) {
  // The window manager's close is the window menu's close, which the window has disabled.
  return TRUE;
}

// Reacts only to changes of the iconified bit. When the window manager restores a window the model
// still counts as minimised, the model is sent a restore system command; m_iconified is updated
// first, so a later Sync does not deiconify again. FALSE lets other handlers see the event.
gboolean ScreenWindow::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* screen = static_cast<ScreenWindow*>(self);
  if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  screen->m_iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  Window* model = screen->Model();
  if (model && !screen->m_iconified && model->IsMinimized()) {
    model->Send(platform::kSysCommandMessage, platform::kSysCommandRestore);
  }
  return FALSE;
}

}  // namespace skinui
