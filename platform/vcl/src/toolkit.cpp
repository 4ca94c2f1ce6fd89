// The toolkit's application object: program name, fonts, the message map of
// mouse input, and the last stop for exceptions from any handler.
#include <QApplication>
#include <QFont>
#include <QMouseEvent>
#include <QPointer>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vcl/controls.h"
#include "vcl/forms.h"
#include "widgets.h"

// Delivers a key to the application's shortcut map; the toolkit exports it for
// its own test tools.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                                const QString& text, bool autorep, ushort count);

namespace vcl {

namespace {

const char kControlProperty[] = "vclControl";

// The program's own name, for the window system's class and instance name.
std::string ProgramName() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "vcl";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base.empty() ? "vcl" : base;
}

// Without a session's runtime directory the toolkit warns on standard error and falls back to
// TMPDIR/runtime-USER. That same directory, made private here and named, keeps it quiet.
void EnsureRuntimeDir() {
  const char* given = std::getenv("XDG_RUNTIME_DIR");
  if (given && *given) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string user;
  if (passwd* pw = getpwuid(geteuid())) user = pw->pw_name;
  if (user.empty()) user = std::to_string(geteuid());
  dir += "/runtime-" + user;
  mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return;
  if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) return;
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

TControl* ControlOf(QObject* receiver) {
  if (!receiver->isWidgetType()) return nullptr;
  for (QObject* o = receiver; o; o = o->parent()) {
    QVariant v = o->property(kControlProperty);
    if (v.isValid()) return reinterpret_cast<TControl*>(v.value<quintptr>());
    if (o->isWidgetType() && static_cast<QWidget*>(o)->isWindow()) break;
  }
  return nullptr;
}

uintptr_t KeyFlags(const QMouseEvent* e) {
  uintptr_t k = 0;
  if (e->buttons() & Qt::LeftButton) k |= MK_LBUTTON;
  if (e->buttons() & Qt::RightButton) k |= MK_RBUTTON;
  if (e->buttons() & Qt::MiddleButton) k |= MK_MBUTTON;
  if (e->modifiers() & Qt::ShiftModifier) k |= MK_SHIFT;
  if (e->modifiers() & Qt::ControlModifier) k |= MK_CONTROL;
  return k;
}

unsigned MouseMessage(const QMouseEvent* e) {
  bool left = e->button() == Qt::LeftButton, right = e->button() == Qt::RightButton;
  switch (e->type()) {
    case QEvent::MouseButtonPress: return left ? WM_LBUTTONDOWN : right ? WM_RBUTTONDOWN : 0;
    case QEvent::MouseButtonRelease: return left ? WM_LBUTTONUP : right ? WM_RBUTTONUP : 0;
    case QEvent::MouseButtonDblClick: return left ? WM_LBUTTONDBLCLK : right ? WM_RBUTTONDBLCLK : 0;
    default: return 0;
  }
}

class Toolkit : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
          // A disabled window gets no mouse messages.
          if (TControl* c = ControlOf(receiver); c && static_cast<QWidget*>(receiver)->isEnabled()) {
            auto* me = static_cast<QMouseEvent*>(event);
            if (unsigned msg = MouseMessage(me)) {
              QPointer<QObject> alive(receiver);
              if (!detail::DispatchMouse(c, msg, KeyFlags(me), me->globalPosition().toPoint())) return true;
              if (!alive) return true;
            }
          }
          break;
        default: break;
      }
      return QApplication::notify(receiver, event);
    } catch (...) {
      // A handler's failure is shown and the program goes on.
      Application->HandleException(nullptr);
      return true;
    }
  }
};

}  // namespace

namespace detail {

void RegisterControlWidget(QWidget* widget, TControl* control) {
  widget->setProperty(kControlProperty, QVariant::fromValue(reinterpret_cast<quintptr>(control)));
}

bool SendShortcut(QWidget* target, int key, Qt::KeyboardModifiers mods, const QString& text) {
  return qt_sendShortcutOverrideEvent(target, 0, key, mods, text, false, 1);
}

}  // namespace detail

void TApplication::EnsureToolkit() {
  if (qApp) return;
  // Without a display the program still runs, with windows nobody sees.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  EnsureRuntimeDir();
  static std::string name = ProgramName();
  static int argc = 1;
  static char* argv[] = {name.data(), nullptr};
  new Toolkit(argc, argv);
  // The resources' font, which Debian does not ship: a narrow one at the same pixel height.
  QFont::insertSubstitution("MS Sans Serif", detail::kNarrowFont);
}

}  // namespace vcl
