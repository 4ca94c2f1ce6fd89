// Internal: the toolkit widgets behind the controls.
#ifndef VCL_SRC_WIDGETS_H
#define VCL_SRC_WIDGETS_H

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QObject>
#include <QWidget>
#include <utility>

namespace vcl {
class TControl;
class TWinControl;
class TEdit;
class TListBox;
class TForm;
class TMenuItem;

namespace detail {

// Realigns a control's children when its client area changes size.
class ResizeWatcher : public QObject {
 public:
  ResizeWatcher(QWidget* watched, TWinControl* control);
  bool eventFilter(QObject* obj, QEvent* ev) override;

 private:
  TWinControl* control_;
};

class EditWidget : public QLineEdit {
 public:
  explicit EditWidget(TEdit* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  TEdit* owner_;
};

class ListWidget : public QListWidget {
 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
};

class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  TForm* owner_;
};

void EnsureToolkit();

// The font that stands in for the resources' "MS Sans Serif".
inline constexpr const char* kNarrowFont = "DejaVu Sans Condensed";

// Marks the widget as the control's, for the message map.
void RegisterControlWidget(QWidget* widget, TControl* control);
// Hands a mouse message to the control's Dispatch; true when it reached the
// control's DefaultHandler, so the toolkit is to handle the event itself.
bool DispatchMouse(TControl* control, unsigned msg, uintptr_t keys, QPoint global);
// Offers a key to the shortcut map; true when a shortcut took it.
bool SendShortcut(QWidget* target, int key, Qt::KeyboardModifiers mods, const QString& text);
// The form window that a modal form or message box belongs to: the top-most
// modal window still open, else the active form, else the main form while it
// is shown; null when there is none.
QWidget* ModalOwner(const QWidget* except);
// The outer frame's borders and caption around the window: as the window
// manager frames windows, the last one it framed for one not framed yet.
QSize FrameExtra(const QWidget* w);
// Makes w a transient window of owner (null: none).
void SetTransientOwner(QWidget* w, QWidget* owner);
// Gives the keyboard back to the owner after a modal window has closed.
void ReactivateOwner(QWidget* owner);

// Widgets need the toolkit's application object first.
template <class W, class... Args>
W* NewWidget(Args&&... args) {
  EnsureToolkit();
  return new W(std::forward<Args>(args)...);
}

// Toolkit text for a caption with "&" access keys: "&&" is a plain ampersand.
QString PlainCaption(const QString& caption);

// Adds the item's action to a menu or menu bar, with its submenu when it has items.
void AddMenuAction(QWidget* menu, TMenuItem* item);

}  // namespace detail
}  // namespace vcl

#endif
