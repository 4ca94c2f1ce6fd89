// Forms, the application object and message boxes.
#ifndef VCL_FORMS_H
#define VCL_FORMS_H

#include <new>
#include <string>

#include "vcl/controls.h"
#include "vcl/menus.h"
#include "vcl/resource.h"
#include "vcl/stdctrls.h"
#include "vcl/sysutils.h"

// Message box flags and answers.
#ifndef MB_OK
#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_ABORTRETRYIGNORE 0x00000002
#define MB_YESNOCANCEL 0x00000003
#define MB_YESNO 0x00000004
#define MB_RETRYCANCEL 0x00000005
#define MB_ICONHAND 0x00000010
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020
#define MB_ICONEXCLAMATION 0x00000030
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000
#define MB_DEFBUTTON2 0x00000100
#define MB_DEFBUTTON3 0x00000200
#endif
#ifndef IDOK
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#endif

namespace vcl {

namespace testing {
void End();
}

enum TPosition { poDesigned, poScreenCenter };

class TForm : public TWinControl {
 public:
  // Builds the form from its resource: the form's own properties, then its
  // components in order, each owned by the form.
  TForm(TComponent* AOwner, const ResourceObject& resource);
  ~TForm() override;

  // Left, Top, Width and Height are the outer frame's.
  int GetLeft() const override;
  void SetLeft(int v) override;
  int GetTop() const override;
  void SetTop(int v) override;
  int GetWidth() const override;
  void SetWidth(int v) override;
  int GetHeight() const override;
  void SetHeight(int v) override;
  void SetBounds(int left, int top, int width, int height) override;
  int GetClientWidth() const override;
  void SetClientWidth(int v) override;
  int GetClientHeight() const override;
  void SetClientHeight(int v) override;
  std::string GetText() const override;
  void SetText(const std::string& v) override;
  void SetVisible(bool v) override;
  QWidget* ClientWidget() const override { return client_; }

  TMainMenu* GetMenu() const { return menu_; }
  void SetMenu(TMainMenu* m);
  TPosition GetPosition() const { return position_; }
  void SetPosition(TPosition p) { position_ = p; }
  int GetModalResult() const { return modalResult_; }
  void SetModalResult(int v) { modalResult_ = v; }
  bool InModal() const { return inModal_; }

  int ShowModal();
  void Close();
  // Runs OnCreate once; CreateForm calls it after construction, Show and
  // ShowModal when nobody has.
  void DoCreate();

  void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) override;
  // A component of the form by name and class, for the form class's fields.
  template <class T>
  T* Field(const char* name) {
    T* c = dynamic_cast<T*>(FindComponent(name));
    if (!c) throw Exception(std::string("Component ") + name + " not found in the form resource");
    return c;
  }
  // The button Enter clicks: the focused button, else the default one.
  TButton* DefaultButton() const;
  void LayoutFrame();  // places the menu bar and the client area
  // The window's icon from the bytes of a Windows .ico file, every picture in it.
  void SetIconData(const unsigned char* data, size_t size);

  Property<&TForm::GetMenu, &TForm::SetMenu> Menu{this};
  Property<&TForm::GetPosition, &TForm::SetPosition> Position{this};
  Property<&TForm::GetModalResult, &TForm::SetModalResult> ModalResult{this};

  TNotifyEvent OnCreate;

 private:
  friend class TControl;
  void BuildChildren(const ResourceObject& res, TComponent* parent, ResourceLoader& loader);
  // The focus chain by TabOrder, built once the resource is loaded.
  void BuildTabChain();
  void TabOrderChanged();
  bool loaded_ = false;
  void ApplyPosition();
  void FocusFirstControl();  // before the first show, when no control has the focus
  void KeepOnScreen();       // a modal form wholly inside the screen's available area
  QWidget* client_;
  QWidget* menuBar_ = nullptr;
  TMainMenu* menu_ = nullptr;
  TPosition position_ = poDesigned;
  int modalResult_ = mrNone;
  bool inModal_ = false;
  bool created_ = false;
};

class TApplication : public TComponent {
 public:
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;

  void Initialize();
  // Makes the form, with the application as owner; the first one made
  // becomes the main form. *ref names the form from before its constructor
  // runs and is cleared again when the constructor fails.
  template <class T>
  void CreateForm(T** ref) {
    EnsureToolkit();
    void* memory = ::operator new(sizeof(T));
    *ref = static_cast<T*>(memory);
    try {
      new (memory) T(this);
    } catch (...) {
      *ref = nullptr;
      ::operator delete(memory);
      throw;
    }
    FormCreated(*ref);
  }
  // Shows the main form and handles messages until Terminate.
  void Run();
  // A quit request: the running loop ends once it has handled what is queued.
  void Terminate();
  bool GetTerminated() const { return terminated_; }
  void ProcessMessages();
  // Waits for a message and handles it (and what else is queued).
  void HandleMessage();
  TForm* GetMainForm() const { return mainForm_; }
  // The application's name, as the window system and the exception box show it.
  std::string GetTitle() const;
  void SetTitle(const std::string& t);

  // Modal over the active form, with the machine's (Norwegian) button texts.
  // Without a display nobody can answer: the box is written to standard error
  // as "caption: text" and its default button is the answer.
  int MessageBox(const std::string& text, const std::string& caption, int flags = MB_OK);
  void ShowException(const Exception* e);
  // Shows the exception in flight; call inside a catch block.
  void HandleException(TObject* sender);

  static void EnsureToolkit();

  Property<&TApplication::GetTerminated> Terminated{this};
  Property<&TApplication::GetMainForm> MainForm{this};
  Property<&TApplication::GetTitle, &TApplication::SetTitle> Title{this};

 private:
  friend class TForm;
  friend void testing::End();
  void FormCreated(TForm* form);
  void FormDestroyed(TForm* form);
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  std::string title_;
};

extern TApplication* Application;

// Runs a handler on behalf of the message loop: any exception that leaves it
// is shown in the exception box and the program goes on.
void RunHandler(const std::function<void()>& fn);

}  // namespace vcl

#endif
