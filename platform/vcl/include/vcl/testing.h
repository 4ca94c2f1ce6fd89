// Scripted use of the library for tests: no display, message boxes answered
// from a queue, actions run inside modal forms, clicks through the toolkit.
#ifndef VCL_TESTING_H
#define VCL_TESTING_H

#include <functional>
#include <string>
#include <vector>

#include "vcl/classes.h"

namespace vcl {
class TControl;
class TEdit;
class TForm;
class TListBox;
class TMenuItem;
class TPopupMenu;
}  // namespace vcl

namespace vcl::testing {

struct MessageBoxCall {
  std::string text;
  std::string caption;
  int flags;
  int answer;
};

struct PopupCall {
  TPopupMenu* menu;
  int x, y;
};

// Sets up scripted mode (offscreen platform, nothing answered yet) and resets
// it: the application's forms are destroyed and its state cleared.
void Begin();
void End();
struct Session {
  Session() { Begin(); }
  ~Session() { End(); }
};

// Command line as ParamStr sees it; index 0 is the program path.
void SetParams(std::vector<std::string> args);

// The next MessageBox returns this answer. Unanswered ones return IDOK for an
// OK box and IDCANCEL or IDNO otherwise.
void AnswerMessageBox(int answer);
const std::vector<MessageBoxCall>& MessageBoxCalls();

// Runs inside the next ShowModal, once the form is shown; when the action
// leaves the form open it is closed (modal result Cancel).
void WhenModal(std::function<void(TForm&)> action);
// Runs inside Application->Run once the main form is shown.
void WhenRun(std::function<void()> action);
// Runs when the next popup menu opens; the menu closes after it.
void WhenPopup(std::function<void(TPopupMenu&, int x, int y)> action);
const std::vector<PopupCall>& PopupCalls();
int ModalCount();  // ShowModal calls so far

// Input through the toolkit, handled like a user's.
void Click(TControl* control);
void DoubleClick(TListBox* list, int index);
void RightClick(TListBox* list, int x, int y);  // client position
void TypeChar(TEdit* edit, char ansi);
void TypeText(TEdit* edit, const std::string& ansi);
void PressEnter(TForm* form);
void ChooseItem(TMenuItem* item);  // as if picked from its menu

}  // namespace vcl::testing

#endif
