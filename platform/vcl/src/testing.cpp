#include "vcl/testing.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <cstdlib>

#include "vcl/controls.h"

#include "params.h"
#include "script.h"
#include "widgets.h"
#include "vcl/ansi.h"
#include "vcl/forms.h"

namespace vcl::testing {

namespace {
void Mouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button) {
  Qt::MouseButtons held = (type == QEvent::MouseButtonRelease) ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent ev(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, held, Qt::NoModifier);
  QApplication::sendEvent(target, &ev);
}
}  // namespace

void Begin() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  auto& s = detail::Script();
  s = detail::ScriptState{};
  s.active = true;
  TApplication::EnsureToolkit();
}

void End() {
  TApplication* app = Application;
  while (app->GetComponentCount() > 0) delete app->GetComponent(app->GetComponentCount() - 1);
  app->mainForm_ = nullptr;
  app->terminated_ = false;
  app->title_.clear();
  QCoreApplication::processEvents();
  auto& s = detail::Script();
  s = detail::ScriptState{};
  s.active = true;
  ResetParams();
}

void SetParams(std::vector<std::string> args) { SetParamsForTesting(std::move(args)); }

void AnswerMessageBox(int answer) {
  detail::Script().answers.push_back([answer](const MessageBoxCall&) { return answer; });
}
void WhenMessageBox(std::function<int(const MessageBoxCall&)> answer) {
  detail::Script().answers.push_back(std::move(answer));
}
void Strict(std::function<void(const std::string&)> fail) { detail::Script().strictFail = std::move(fail); }

void AnswerBrowse(const std::string& windowsPath) { detail::Script().browseAnswers.push_back(windowsPath); }
void CancelBrowse() { detail::Script().browseAnswers.push_back(std::nullopt); }
const std::vector<BrowseCall>& BrowseCalls() { return detail::Script().browseCalls; }
const std::vector<MessageBoxCall>& MessageBoxCalls() { return detail::Script().calls; }

void WhenModal(std::function<void(TForm&)> action) { detail::Script().modal.push_back(std::move(action)); }
void WhenRun(std::function<void()> action) { detail::Script().run.push_back(std::move(action)); }
void WhenPopup(std::function<void(TPopupMenu&, int, int)> action) {
  detail::Script().popup.push_back(std::move(action));
}
const std::vector<PopupCall>& PopupCalls() { return detail::Script().popups; }
int ModalCount() { return detail::Script().modalCount; }

namespace {
bool Reachable(const TControl* control) {
  for (const TControl* c = control; c; c = c->GetParent())
    if (!c->GetVisible()) return false;
  return control->Widget()->isEnabled();
}
}  // namespace

void Click(TControl* control) {
  if (!Reachable(control)) return;  // nobody can click what is hidden or disabled
  if (auto* b = dynamic_cast<QAbstractButton*>(control->Widget())) {
    b->click();
    return;
  }
  RunHandler([control] { control->Click(); });
}

namespace {
QPoint ItemCentre(TListBox* list, int index) {
  auto* w = static_cast<QListWidget*>(list->Widget());
  if (index >= 0 && index < w->count()) return w->visualItemRect(w->item(index)).center();
  return QPoint(2, w->viewport()->height() - 2);  // below the entries
}
}  // namespace

void DoubleClick(TListBox* list, int index) {
  QWidget* vp = list->ClientWidget();
  QPoint p = ItemCentre(list, index);
  Mouse(vp, QEvent::MouseButtonPress, p, Qt::LeftButton);
  Mouse(vp, QEvent::MouseButtonRelease, p, Qt::LeftButton);
  Mouse(vp, QEvent::MouseButtonDblClick, p, Qt::LeftButton);
  Mouse(vp, QEvent::MouseButtonRelease, p, Qt::LeftButton);
}

void RightClick(TListBox* list, int x, int y) {
  QWidget* vp = list->ClientWidget();
  Mouse(vp, QEvent::MouseButtonPress, QPoint(x, y), Qt::RightButton);
  Mouse(vp, QEvent::MouseButtonRelease, QPoint(x, y), Qt::RightButton);
}

void TypeChar(TEdit* edit, char ansi) {
  int key = Qt::Key_unknown;
  if (ansi == 8) key = Qt::Key_Backspace;
  else if (ansi == 13) key = Qt::Key_Return;
  else if (ansi == 27) key = Qt::Key_Escape;
  QString text = ToQt(std::string(1, ansi));
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(edit->Widget(), &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(edit->Widget(), &release);
}

void TypeText(TEdit* edit, const std::string& ansi) {
  for (char c : ansi) TypeChar(edit, c);
}

void PressEnter(TForm* form) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QApplication::sendEvent(form->Widget(), &press);
}

void PressKey(TForm* form, int qtKey, int modifiers) {
  QWidget* target = QApplication::focusWidget();
  if (!target || target->window() != form->Widget()) target = form->Widget();
  auto mods = Qt::KeyboardModifiers(modifiers);
  QString text;
  if (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter) text = "\r";
  else if (qtKey == Qt::Key_Escape) text = QString(QChar(27));
  else if (qtKey >= Qt::Key_Space && qtKey <= Qt::Key_AsciiTilde && !(mods & Qt::ControlModifier))
    text = QString(QChar(qtKey)).toLower();  // with Alt too, as the keyboard gives it
  if (detail::SendShortcut(target, qtKey, mods, text)) {
    // A button's access key presses it and lets it go a moment later, then it clicks.
    std::vector<QPointer<QAbstractButton>> buttons;
    for (QAbstractButton* b : form->Widget()->findChildren<QAbstractButton*>()) buttons.emplace_back(b);
    for (auto& pressed : buttons)
      while (pressed && pressed->isDown()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return;
  }
  QKeyEvent press(QEvent::KeyPress, qtKey, mods, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, qtKey, mods, text);
  QApplication::sendEvent(target, &release);
}

void PressEscape(TForm* form) { PressKey(form, Qt::Key_Escape); }

void PressAlt(TForm* form, char letter) {
  char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
  PressKey(form, upper, Qt::AltModifier);
}

void CloseFromTitleBar(TForm* form) { form->Widget()->close(); }

void ChooseItem(TMenuItem* item) { item->Action()->trigger(); }

}  // namespace vcl::testing
