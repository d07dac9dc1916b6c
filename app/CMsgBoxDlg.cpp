/*
 * Builds and runs the installer's modal message boxes. The constructor keeps the texts, OnInit
 * looks up the layout's controls and fills the labels, and OnNotify turns button clicks into close
 * results. The two free functions each make a box, adjust its buttons after Create, and block in
 * RunModal until it closes.
 */
#include "app/CMsgBoxDlg.h"

#include "commonlib/logger/Log.h"
#include "skinui/host/Desktop.h"

CMsgBoxDlg::CMsgBoxDlg(const std::wstring& text, const std::wstring& title, const std::wstring& codeLine)
    : m_text(text), m_title(title), m_codeLine(codeLine) {}

void CMsgBoxDlg::OnInit() {
  m_btnClose = FindControl(L"btn_close");
  m_btnOk = FindControl(L"btn_ok");
  m_btnCancel = FindControl(L"btn_cancel");
  m_lbText = FindControl(L"lb_text");
  m_lbTitle = FindControl(L"lb_title");
  m_hltBtn0 = FindControl(L"hlt_btn_0");
  m_lbCode = FindControl(L"lb_code");
  if (m_lbText) m_lbText->SetText(m_text);
  if (m_lbTitle) m_lbTitle->SetText(m_title);
  if (m_lbCode) m_lbCode->SetText(m_codeLine);
}

void CMsgBoxDlg::OnNotify(const skinui::Notification& notification) {
  // Only clicks count, and a click with no sender is ignored, so any other notification leaves the
  // box open.
  if (notification.type != skinui::kNotifyClick || !notification.sender) return;
  if (notification.sender == m_btnCancel || notification.sender == m_btnClose) {
    Close(2);
  } else if (notification.sender == m_btnOk) {
    Close(1);
  }
}

intptr_t CMsgBoxDlg::HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // The desktop forgets the box while its window is being destroyed, before the base class handles
  // the message; the box deletes itself later in OnFinalMessage.
  if (message == platform::kDestroyMessage) skinui::Desktop::Forget(*this);
  return Window::HandleMessage(message, wparam, lparam);
}

void ShowAlreadyRunningBox() {
  constexpr wchar_t kText[] = L"您已经运行了一个Qelm安装程序。";
  LOG_INFO(L"提示信息: %s", kText);
  // Without a display nobody could answer the box.
  if (!skinui::Desktop::Current()) return;
  auto* box = new CMsgBoxDlg(kText, L"提示信息", L"");
  // A failed Create never made a window, so OnFinalMessage will never run and the box must be
  // deleted here.
  if (!box->Create(nullptr, L"提示信息")) {
    delete box;
    return;
  }
  // With the cancel group hidden, only OK and the close button remain to end the box.
  if (skinui::Control* cancelGroup = box->FindControl(L"hlt_btn_0")) cancelGroup->SetVisible(false);
  skinui::Desktop::Show(*box);
  box->RunModal();
}

int ShowMessageBox(skinui::Window* owner, const std::wstring& title, const std::wstring& text,
                   const std::wstring& okText, const std::wstring& cancelText, const std::wstring& codeLine,
                   bool showClose, bool showCancel) {
  auto* box = new CMsgBoxDlg(text, title, codeLine);
  if (!box->Create(owner, title)) {
    delete box;
    // 0 differs from both button results (1 for OK, 2 for cancel or close).
    return 0;
  }
  skinui::Control* ok = box->FindControl(L"btn_ok");
  skinui::Control* cancel = box->FindControl(L"btn_cancel");
  skinui::Control* close = box->FindControl(L"btn_close");
  skinui::Control* cancelGroup = box->FindControl(L"hlt_btn_0");
  if (ok && !okText.empty()) ok->SetText(okText);
  if (cancel && !cancelText.empty()) cancel->SetText(cancelText);
  if (close) close->SetVisible(showClose);
  if (cancelGroup) cancelGroup->SetVisible(showCancel);
  skinui::Desktop::Show(*box);
  return box->RunModal();
}
