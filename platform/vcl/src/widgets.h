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
 public:
  explicit ListWidget(TListBox* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }
  // The toolkit's own handling of the event that is being dispatched.
  void InheritedDoubleClick();
  void InheritedRightRelease();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  TListBox* owner_;
  QMouseEvent* pending_ = nullptr;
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
