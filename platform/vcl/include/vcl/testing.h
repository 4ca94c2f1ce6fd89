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

struct BrowseCall {
  std::string openedWith;  // SelectedPath when the browser opened
  bool confirmed;
  std::string chosen;  // the folder confirmed, empty after Cancel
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
// The next MessageBox calls this when it opens (answer still 0 in the call it
// gets) and returns what it returns; it may look at any state of the program.
void WhenMessageBox(std::function<int(const MessageBoxCall&)> answer);
const std::vector<MessageBoxCall>& MessageBoxCalls();

// Strict mode: a message box or folder browser that nothing answers calls
// fail with a description (then takes its default, as usual). A test passes
// e.g. [](const std::string& what) { ADD_FAILURE() << what; }; empty ends it.
void Strict(std::function<void(const std::string& what)> fail);

// The next folder browser (TLMDShellBrowseDialog::Execute) confirms this
// Windows path, or is cancelled. Unanswered ones are cancelled.
void AnswerBrowse(const std::string& windowsPath);
void CancelBrowse();
const std::vector<BrowseCall>& BrowseCalls();

// Runs inside the next ShowModal, once the form is shown; when the action
// leaves the form open it is closed (modal result Cancel).
void WhenModal(std::function<void(TForm&)> action);
// Runs inside Application->Run once the main form is shown.
void WhenRun(std::function<void()> action);
// Runs when the next popup menu opens; the menu closes after it.
void WhenPopup(std::function<void(TPopupMenu&, int x, int y)> action);
const std::vector<PopupCall>& PopupCalls();
int ModalCount();  // ShowModal calls so far

// Input through the toolkit, handled like a user's. A control that is hidden
// or disabled, itself or through a parent, does not act.
void Click(TControl* control);
void DoubleClick(TListBox* list, int index);
void RightClick(TListBox* list, int x, int y);  // client position
void TypeChar(TEdit* edit, char ansi);
void TypeText(TEdit* edit, const std::string& ansi);
void PressEnter(TForm* form);
// A key as typed into the form: to its focused control (the form when none),
// shortcuts first, so Alt+letter reaches the control with that access key.
// qtKey is a Qt::Key value, modifiers Qt::KeyboardModifiers.
void PressKey(TForm* form, int qtKey, int modifiers = 0);
void PressEscape(TForm* form);
void PressAlt(TForm* form, char letter);
// The window manager's close button in the title bar.
void CloseFromTitleBar(TForm* form);
void ChooseItem(TMenuItem* item);  // as if picked from its menu

}  // namespace vcl::testing

#endif
