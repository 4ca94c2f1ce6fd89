/*
 * Runs forms and the application's message loop on top of Qt widgets. A form's constructor turns a
 * resource into controls and menus: its own properties first, then the children, then the
 * references between them that the loader has put off. Widget events come back through FormWidget,
 * which passes closing, Enter and resizing on to the form. Handlers go through RunHandler, so an
 * exception ends in a message box instead of leaving the event loop. ShowModal and Run each pump
 * messages until a modal result or the terminated flag is set, and both take their next action
 * from the shared script state while a script is active.
 */
#include "vcl/forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QMenuBar>
#include <QMessageBox>
#include <QIcon>
#include <QImageReader>
#include <QLineEdit>
#include <QBuffer>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QTimer>
#include <cstdlib>

#include "params.h"
#include "script.h"
#include "vcl/ansi.h"
#include "widgets.h"
#include "win32/machine.h"

namespace vcl {

// Built during static initialization, before any QApplication exists, so the constructor must not
// touch the toolkit; Initialize does that later.
TApplication* Application = new TApplication(nullptr);

namespace {
// The outer frame around the client area, borders and caption, until a window
// manager has framed a window and says how wide its frame is.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 34;
}  // namespace

namespace detail {
// Every form gets the same frame from one window manager: the one last
// measured stands for the forms not framed yet, so placements that mix two
// forms use one rule.
QSize FrameExtra(const QWidget* w) {
  static QSize known(kFrameWidth, kFrameHeight);
  // Once the window shows on the screen it has been framed, by nothing when no
  // window manager runs.
  if (w->isVisible() && QGuiApplication::platformName() != "offscreen" && w->windowHandle() &&
      w->windowHandle()->isExposed())
    known = w->frameGeometry().size() - w->geometry().size();
  return known;
}

// One state for the whole program, created on first use, so it does not depend on the order in
// which source files are initialized.
ScriptState& Script() {
  static ScriptState s;
  return s;
}

void Unanswered(const std::string& what) {
  if (Script().strictFail) Script().strictFail("Nothing answered the " + what);
}

// Tries the open modal window, then the active window, then the main form. Hidden windows and the
// one passed as except are skipped, so a form about to open never becomes its own owner. Null
// means there is no owner.
QWidget* ModalOwner(const QWidget* except) {
  // The top-most modal window still open; right after a box has closed no window is active yet.
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal != except && modal->isVisible()) return modal;
  QWidget* active = QApplication::activeWindow();
  if (active && active != except && active->isVisible()) return active;
  TForm* main = Application->GetMainForm();
  if (main && main->Widget() != except && main->Widget()->isVisible()) return main->Widget();
  return nullptr;
}

void SetTransientOwner(QWidget* w, QWidget* owner) {
  // Asking for the id makes Qt create the native window; before that windowHandle() is null and
  // the owner could not be set.
  w->winId();
  if (QWindow* h = w->windowHandle()) h->setTransientParent(owner ? owner->windowHandle() : nullptr);
}

void ReactivateOwner(QWidget* owner) {
  if (!owner || !owner->isVisible()) return;
  owner->raise();
  owner->activateWindow();
}

// The function runs in a later pass of the event loop, never inside the call to Post. ShowModal
// and Run rely on this: they post the script's action first and enter their loops afterwards.
void Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

void FormWidget::closeEvent(QCloseEvent* e) {
  // The form decides: a modal form ends with Cancel, the main form ends the program.
  e->ignore();
  // The owner is null once the form's destructor has detached this widget, so late events do not
  // reach a half-destroyed form.
  if (owner_) RunHandler([this] { owner_->Close(); });
}

void FormWidget::keyPressEvent(QKeyEvent* e) {
  if (owner_ && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
    // Without a usable default button the key goes on to the normal widget handling below.
    if (TButton* b = owner_->DefaultButton()) {
      RunHandler([b] { b->Click(); });
      return;
    }
  }
  QWidget::keyPressEvent(e);
}

void FormWidget::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (owner_) owner_->LayoutFrame();
}

}  // namespace detail

// Exceptions must not travel through Qt's event dispatch, so they are stopped here.
// HandleException has to be called inside the catch block, because it rethrows the current
// exception to learn its type.
void RunHandler(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    Application->HandleException(nullptr);
  }
}

// ---- TForm

TForm::TForm(TComponent* AOwner, const ResourceObject& resource)
    : TWinControl(AOwner, detail::NewWidget<detail::FormWidget>(this)) {
  client_ = new QWidget(Widget());
  WatchClientResize();
  // The widget's size excludes the frame: 300 - 8 = 292 by 200 - 34 = 166, which GetWidth and
  // GetHeight report as 300 by 200 while the assumed frame stands.
  Widget()->resize(300 - kFrameWidth, 200 - kFrameHeight);  // until the resource sizes it
  LayoutFrame();
  SetName(resource.name);
  // The order matters: the form's properties may name components that only BuildChildren creates,
  // so such references are deferred until Finish. loaded_ is set after that, which keeps
  // TabOrderChanged from building a chain out of half-loaded controls.
  ResourceLoader loader(this);
  for (const PropSetting& p : resource.props) ApplyProperty(p.name, p.value, loader);
  BuildChildren(resource, this, loader);
  loader.Finish();
  Realign();
  loaded_ = true;
  BuildTabChain();
}

void TForm::TabOrderChanged() {
  if (loaded_) BuildTabChain();
}

// Qt takes the tab order as pairs, so each widget is linked to the one before it; with fewer than
// two widgets nothing happens.
void TForm::BuildTabChain() {
  std::vector<QWidget*> chain;
  CollectTabChain(chain);
  for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// The widget is detached first so that events during the teardown find no form. Components are
// then deleted from the last to the first, the count being read again each round because a deleted
// component leaves the list. The application is told last, so it keeps no pointer to a dead main
// form.
TForm::~TForm() {
  static_cast<detail::FormWidget*>(Widget())->Detach();
  while (GetComponentCount() > 0) delete GetComponent(GetComponentCount() - 1);
  Application->FormDestroyed(this);
}

// The form owns every component at any depth, while parent only says where a control or menu item
// lies. A component is placed before its properties are applied, and its own children follow once
// it has them. A control outside a windowed control, or a menu item outside a menu, ends the
// loading with an exception.
void TForm::BuildChildren(const ResourceObject& res, TComponent* parent, ResourceLoader& loader) {
  for (const ResourceObject& child : res.children) {
    TComponent* c = CreateComponentByClass(child.className, this);
    c->SetName(child.name);
    if (auto* control = dynamic_cast<TControl*>(c)) {
      auto* container = dynamic_cast<TWinControl*>(parent);
      if (!container) throw Exception(std::string("Control ") + child.name + " needs a control to lie in");
      control->SetParent(container);
    } else if (auto* item = dynamic_cast<TMenuItem*>(c)) {
      if (auto* menu = dynamic_cast<TMenu*>(parent))
        menu->GetItems()->Add(item);
      else if (auto* parentItem = dynamic_cast<TMenuItem*>(parent))
        parentItem->Add(item);
      else
        throw Exception(std::string("Menu item ") + child.name + " needs a menu");
    }
    for (const PropSetting& p : child.props) c->ApplyProperty(p.name, p.value, loader);
    BuildChildren(child, c, loader);
  }
}

// The menu bar lies inside the widget, above the client area, which gets the remaining height but
// never less than zero.
void TForm::LayoutFrame() {
  int w = Widget()->width(), h = Widget()->height();
  int mh = 0;
  if (menuBar_) {
    mh = menuBar_->sizeHint().height();
    menuBar_->setGeometry(0, 0, w, mh);
  }
  client_->setGeometry(0, mh, w, std::max(0, h - mh));
  Realign();
}

int TForm::GetLeft() const { return Widget()->x(); }
int TForm::GetTop() const { return Widget()->y(); }
void TForm::SetLeft(int v) { Widget()->move(v, Widget()->y()); }
void TForm::SetTop(int v) { Widget()->move(Widget()->x(), v); }
// The outer width, frame included. The value can change without a resize, when the first window
// shown gives the real frame size.
int TForm::GetWidth() const { return Widget()->width() + detail::FrameExtra(Widget()).width(); }
int TForm::GetHeight() const { return Widget()->height() + detail::FrameExtra(Widget()).height(); }
// A width smaller than the frame leaves a client area of zero instead of a negative size.
void TForm::SetWidth(int v) {
  Widget()->resize(std::max(0, v - detail::FrameExtra(Widget()).width()), Widget()->height());
  LayoutFrame();
}
void TForm::SetHeight(int v) {
  Widget()->resize(Widget()->width(), std::max(0, v - detail::FrameExtra(Widget()).height()));
  LayoutFrame();
}
void TForm::SetBounds(int left, int top, int width, int height) {
  QSize extra = detail::FrameExtra(Widget());
  Widget()->move(left, top);
  Widget()->resize(std::max(0, width - extra.width()), std::max(0, height - extra.height()));
  LayoutFrame();
}
int TForm::GetClientWidth() const { return client_->width(); }
int TForm::GetClientHeight() const { return client_->height(); }
void TForm::SetClientWidth(int v) { Widget()->resize(v, Widget()->height()); LayoutFrame(); }
// The bar takes its height from the widget, so it is added here: 166 for the client area and a bar
// of 20 need a widget 186 high.
void TForm::SetClientHeight(int v) {
  Widget()->resize(Widget()->width(), v + (menuBar_ ? menuBar_->sizeHint().height() : 0));
  LayoutFrame();
}

std::string TForm::GetText() const { return FromQt(Widget()->windowTitle()); }
void TForm::SetText(const std::string& v) { Widget()->setWindowTitle(ToQt(v)); }

void TForm::SetMenu(TMainMenu* m) {
  // Read before the bar changes: the client area keeps its height and the form grows or shrinks by
  // the bar.
  int clientHeight = GetClientHeight();
  delete menuBar_;
  menuBar_ = nullptr;
  menu_ = m;
  if (m) {
    auto* bar = new QMenuBar(Widget());
    TMenuItem* root = m->GetItems();
    // The bar shows the actions of the menu items themselves, so later changes of caption or state
    // appear without rebuilding it.
    for (int i = 0; i < root->GetCount(); ++i) detail::AddMenuAction(bar, root->GetItem(i));
    bar->show();
    menuBar_ = bar;
  }
  SetClientHeight(clientHeight);
}

// Before the first show OnCreate runs, then the form is placed and focus is chosen, so the handler
// can still change size and controls. On a form already visible, only raising and activating
// remain.
void TForm::SetVisible(bool v) {
  if (v) {
    DoCreate();
    if (!Widget()->isVisible()) {
      if (!inModal_) ApplyPosition();  // a modal form ShowModal has placed already
      FocusFirstControl();
    }
    Widget()->show();
    if (QGuiApplication::platformName() != "offscreen") {
      Widget()->raise();
      Widget()->activateWindow();
    }
  } else {
    Widget()->hide();
  }
}

// Centres the outer frame on the whole primary screen: a form 300 wide on a screen 1920 wide gets
// its left edge at (1920 - 300) / 2 = 810. With poDesigned the form stays where it is.
void TForm::ApplyPosition() {
  if (position_ != poScreenCenter) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect s = screen->geometry();
  QPoint centre(s.x() + (s.width() - GetWidth()) / 2, s.y() + (s.height() - GetHeight()) / 2);
  if (Widget()->pos() != centre) Widget()->move(centre);
}

void TForm::KeepOnScreen() {
  QRect r(GetLeft(), GetTop(), GetWidth(), GetHeight());
  QScreen* screen = QGuiApplication::screenAt(r.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect a = screen->availableGeometry();
  // The least move that brings the frame inside; on a form larger than the area its top-left corner shows.
  auto shift = [](int lo, int hi, int areaLo, int areaHi) {
    if (hi > areaHi) return std::max(areaHi - hi, areaLo - lo);
    return lo < areaLo ? areaLo - lo : 0;
  };
  // QRect's right edge is left + width - 1. In an area from 0 to 1919, a form at 1800 with width
  // 300 ends at 2099 and moves by max(-180, -1800) = -180, to 1620. A form 2000 wide at 0 gets
  // max(-80, 0) = 0 and stays at the left edge.
  int dx = shift(r.left(), r.right(), a.left(), a.right());
  int dy = shift(r.top(), r.bottom(), a.top(), a.bottom());
  if (dx || dy) Widget()->move(r.left() + dx, r.top() + dy);
}

void TForm::FocusFirstControl() {
  // A control that already has the form's focus, for example one set in OnCreate, keeps it.
  if (Widget()->focusWidget()) return;
  std::vector<QWidget*> chain;
  CollectTabChain(chain);
  for (QWidget* w : chain) {
    // The form itself may still be hidden, when isVisible() is false for all its controls;
    // isVisibleTo asks whether they will show with the form.
    if (!w->isEnabled() || !w->isVisibleTo(Widget())) continue;
    w->setFocus(Qt::TabFocusReason);
    // Entered as by Tab: an edit's whole text is selected.
    if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->selectAll();
    return;
  }
}

void TForm::DoCreate() {
  if (created_) return;
  // Set before the handler runs, so an OnCreate that shows its own form does not start itself
  // again.
  created_ = true;
  if (OnCreate) RunHandler([this] { OnCreate(this); });
}

// The button Enter presses. A focused button wins over one marked Default; if it is disabled the
// answer is null, not the default button. Otherwise the first visible and enabled Default button
// in the order of the controls is taken, nested containers included.
TButton* TForm::DefaultButton() const {
  QWidget* focus = QApplication::focusWidget();
  TButton* fallback = nullptr;
  std::function<TButton*(const TWinControl*)> search = [&](const TWinControl* w) -> TButton* {
    for (int i = 0; i < w->GetControlCount(); ++i) {
      TControl* c = w->GetControl(i);
      if (auto* b = dynamic_cast<TButton*>(c)) {
        if (focus && b->Widget() == focus) return b;
        if (b->GetDefault() && !fallback && b->Widget()->isVisible() && b->Widget()->isEnabled()) fallback = b;
      }
      if (auto* wc = dynamic_cast<TWinControl*>(c))
        if (TButton* f = search(wc)) return f;
    }
    return nullptr;
  };
  if (TButton* focused = search(this)) return focused->Widget()->isEnabled() ? focused : nullptr;
  return fallback;
}

// Shows the form and pumps messages in a nested loop until modalResult_ is set, by Close or by a
// handler. It returns only then, with the form hidden and still alive, so the caller can read its
// controls.
int TForm::ShowModal() {
  // inModal_ is tested as well, because a handler can hide the form while its loop still runs.
  if (Widget()->isVisible() || inModal_) throw Exception("Cannot make a visible window modal");
  DoCreate();
  modalResult_ = mrNone;
  inModal_ = true;
  // The owner may be destroyed while the loop runs; QPointer then turns null and ReactivateOwner
  // does nothing.
  QPointer<QWidget> owner = detail::ModalOwner(Widget());
  // Qt applies a change of modality only to a hidden window, so it is set before the show and
  // taken back after the hide.
  Widget()->setWindowModality(Qt::ApplicationModal);
  // Placed before the window system has the window: until it is framed, a move
  // there would put the client area, not the frame, at the place.
  ApplyPosition();
  KeepOnScreen();
  detail::SetTransientOwner(Widget(), owner);
  SetVisible(true);
  auto& script = detail::Script();
  ++script.modalCount;
  // The scripted action must run inside the loop below, so it is posted. If it leaves the form
  // without a result, or the queue is empty, the form is closed with mrCancel and the loop cannot
  // wait forever for a user.
  if (script.active) {
    std::function<void(TForm&)> action;
    if (!script.modal.empty()) {
      action = std::move(script.modal.front());
      script.modal.pop_front();
    }
    detail::Post([this, action] {
      if (action) RunHandler([&] { action(*this); });
      if (inModal_ && modalResult_ == mrNone) Close();
    });
  }
  while (modalResult_ == mrNone) {
    // Terminating the application ends every nested modal loop too, each with mrCancel.
    if (Application->GetTerminated()) {
      modalResult_ = mrCancel;
      break;
    }
    Application->HandleMessage();
  }
  SetVisible(false);
  Widget()->setWindowModality(Qt::NonModal);
  inModal_ = false;
  detail::ReactivateOwner(owner);
  return modalResult_;
}

// A modal form only records its result here; ShowModal hides it when its loop sees the value.
// Closing the main form ends Run, and any other form is just hidden, not deleted.
void TForm::Close() {
  if (inModal_) {
    modalResult_ = mrCancel;
  } else if (Application->GetMainForm() == this) {
    Application->Terminate();
    SetVisible(false);
  } else {
    SetVisible(false);
  }
}

void TForm::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) {
  if (name == "Position") {
    std::string p = PropString(value, name);
    if (p == "poScreenCenter")
      position_ = poScreenCenter;
    else if (p == "poDesigned")
      position_ = poDesigned;
    else
      throw Exception("Invalid Position value " + p);
  } else if (name == "Menu") {
    std::string ref = PropString(value, name);
    // The menu is a child component that does not exist yet when the form's properties are
    // applied. Holding the loader by reference works because the constructor calls Finish while
    // the loader is still alive.
    loader.Defer([this, ref, &loader] {
      auto* m = dynamic_cast<TMainMenu*>(loader.Resolve(ref));
      if (!m) throw Exception("Menu " + ref + " is not a main menu");
      SetMenu(m);
    });
  } else if (name == "OnCreate") {
    OnCreate = PropNotify(value, name, loader);
  } else if (name == "Icon") {
    auto p = std::get_if<PictureData>(&value);
    if (!p) throw Exception("Icon needs the bytes of an icon file");
    SetIconData(p->data, p->size);
  } else if (name == "Font.Name") {
    QFont f = Widget()->font();
    f.setFamily(ToQt(PropString(value, name)));
    Widget()->setFont(f);
  } else if (name == "Font.Height") {
    QFont f = Widget()->font();
    int h = PropInt(value, name);
    // The sign is dropped: -11 and 11 both give 11 pixels, and 0 gives 11 as well.
    f.setPixelSize(h < 0 ? -h : (h > 0 ? h : 11));
    Widget()->setFont(f);
  } else if (name == "Font.Charset" || name == "Font.Color" || name == "Font.Style" || name == "PixelsPerInch" ||
             name == "TextHeight" || name == "OldCreateOrder" || name == "Scaled") {
    // Fixed by the toolkit: one code page, 96 pixels per inch.
  } else {
    TWinControl::ApplyProperty(name, value, loader);
  }
}

// Puts every readable image of the file into one icon, so Qt can choose the size it needs.
// Unreadable images are skipped, and the load fails only when none is left. The reader works on
// the byte array through the buffer, so both must outlive it.
void TForm::SetIconData(const unsigned char* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(data ? size : 0));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  QIcon icon;
  // At least one read is tried even if the reader reports no images.
  for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
    if (i > 0 && !reader.jumpToImage(i)) break;
    QImage image = reader.read();
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  if (icon.isNull()) throw EInvalidGraphic("Icon image is not valid");
  Widget()->setWindowIcon(icon);
  // The first form's icon stands for the application: its boxes and dialogs.
  if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(icon);
}

// ---- TApplication

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}
TApplication::~TApplication() = default;

void TApplication::Initialize() { EnsureToolkit(); }

// OnCreate runs before the form can become the main form, so GetMainForm() does not yet return the
// first form inside its own handler. Later forms leave the main form as it is.
void TApplication::FormCreated(TForm* form) {
  form->DoCreate();
  if (!mainForm_) mainForm_ = form;
}

void TApplication::FormDestroyed(TForm* form) {
  if (mainForm_ == form) mainForm_ = nullptr;
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// Sleeps until an event arrives, unlike ProcessMessages, which returns at once when the queue is
// empty.
void TApplication::HandleMessage() {
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TApplication::Terminate() {
  terminated_ = true;
  // Before the toolkit is up there is no loop to wake, and the flag alone is enough.
  if (qApp) detail::Post([] {});  // wakes a loop that waits for messages
}

// Does nothing without a main form. Otherwise it shows that form and handles messages until
// Terminate is called, then drains the queue once more for events posted on the way out.
void TApplication::Run() {
  if (!mainForm_) return;
  mainForm_->SetVisible(true);
  auto& script = detail::Script();
  if (script.active) {
    std::function<void()> action;
    if (!script.run.empty()) {
      action = std::move(script.run.front());
      script.run.pop_front();
    }
    // In a test the loop ends when the script is done.
    detail::Post([this, action] {
      if (action) RunHandler(action);
      if (!terminated_) Terminate();
    });
  }
  ProcessMessages();
  while (!terminated_) HandleMessage();
  ProcessMessages();
}

void TApplication::SetTitle(const std::string& t) {
  title_ = t;
  if (qApp) QCoreApplication::setApplicationName(ToQt(GetTitle()));
}

// Without a set title, the program's file name stands in, minus folder and last extension:
// "C:\bin\tool.exe" gives "tool". A name whose only dot comes first, such as ".tool", is kept
// whole.
std::string TApplication::GetTitle() const {
  if (!title_.empty()) return title_;
  std::string path = ParamStr(0);
  size_t slash = path.find_last_of("\\/");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

void TApplication::ShowException(const Exception* e) {
  MessageBox(e ? e->Message : std::string(), GetTitle(), MB_OK | MB_ICONERROR);
}

// The bare throw raises the exception being handled again so that its type can be sorted out. Call
// this only from a catch block; with no exception in flight, throw ends the program.
void TApplication::HandleException(TObject*) {
  try {
    throw;
  } catch (const Exception& e) {
    ShowException(&e);
  } catch (const std::exception& e) {
    Exception shown(e.what());
    ShowException(&shown);
  } catch (...) {
    Exception shown("Unknown exception");
    ShowException(&shown);
  }
}

}  // namespace vcl

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__; the test
// below accepts either.
#define VCL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VCL_ADDRESS_SANITIZER)
// The font configuration and the session bus connection that the toolkit opens stay
// allocated until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
#endif
