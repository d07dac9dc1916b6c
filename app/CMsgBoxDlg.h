#pragma once
// The installer's modal message box: a title, one line of text, an optional code line and up to
// two buttons. Results: 1 for "btn_ok", 2 for "btn_cancel" or "btn_close", and whatever value
// the box is closed with from outside. Escape and Enter leave it open.
//
// A box is made with new and used once: it deletes itself when its window is gone, so after
// RunModal returns nobody touches it. A box whose Create failed was never a window; its maker
// deletes it.

#include <string>

#include "skinui/Window.h"

class CMsgBoxDlg : public skinui::Window {
 public:
  CMsgBoxDlg(const std::wstring& text, const std::wstring& title, const std::wstring& codeLine);

  const std::wstring& Text() const { return m_text; }
  const std::wstring& BoxTitle() const { return m_title; }
  const std::wstring& CodeLine() const { return m_codeLine; }

 protected:
  std::wstring ClassName() const override { return L"kavroim"; }
  std::wstring LayoutFile() const override { return L"MessageBox.xml"; }
  void OnInit() override;
  void OnNotify(const skinui::Notification& notification) override;
  void OnDefaultKey(skinui::Key key) override {}
  intptr_t HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  void OnFinalMessage() override { delete this; }

 private:
  std::wstring m_text;
  std::wstring m_title;
  std::wstring m_codeLine;
  skinui::Control* m_btnClose = nullptr;
  skinui::Control* m_btnOk = nullptr;
  skinui::Control* m_btnCancel = nullptr;
  skinui::Control* m_lbText = nullptr;
  skinui::Control* m_lbTitle = nullptr;
  skinui::Control* m_hltBtn0 = nullptr;
  skinui::Control* m_lbCode = nullptr;
};

// The box of a second start (no owner, no cancel group); returns once it is closed. Its text is
// logged as well; without a desktop only the log says it.
void ShowAlreadyRunningBox();

// Asks a question with a new box owned by `owner` (may be null) and returns its result. Empty OK
// and cancel texts keep the layout's "确定" and "取消"; the close button and the cancel group
// ("hlt_btn_0" with "btn_cancel") are shown per the flags. 0 when the box cannot be built.
int ShowMessageBox(skinui::Window* owner, const std::wstring& title, const std::wstring& text,
                   const std::wstring& okText, const std::wstring& cancelText, const std::wstring& codeLine,
                   bool showClose, bool showCancel);
