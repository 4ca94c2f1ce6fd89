// Message boxes: Windows' flags and answers over the toolkit's box.
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <cstdio>
#include <vector>

#include "script.h"
#include "vcl/ansi.h"
#include "vcl/forms.h"
#include "widgets.h"
#include "win32/ansi_text.h"

namespace vcl {

namespace detail {

struct BoxButton {
  const char* text;  // Windows-1252, "&" before the access key
  int id;
};

// The buttons of the box's flags in Windows' order, with the system's texts.
std::vector<BoxButton> BoxButtons(int flags) {
  switch (flags & 0x0F) {
    case MB_OKCANCEL: return {{"OK", IDOK}, {"Avbryt", IDCANCEL}};
    case MB_ABORTRETRYIGNORE: return {{"&Avbryt", IDABORT}, {"&Pr\xF8v igjen", IDRETRY}, {"&Ignorer", IDIGNORE}};
    case MB_YESNOCANCEL: return {{"&Ja", IDYES}, {"&Nei", IDNO}, {"Avbryt", IDCANCEL}};
    case MB_YESNO: return {{"&Ja", IDYES}, {"&Nei", IDNO}};
    case MB_RETRYCANCEL: return {{"&Pr\xF8v igjen", IDRETRY}, {"Avbryt", IDCANCEL}};
    default: return {{"OK", IDOK}};
  }
}

int BoxDefault(int flags) {
  std::vector<BoxButton> buttons = BoxButtons(flags);
  size_t index = (flags & 0x300) >> 8;
  return buttons[index < buttons.size() ? index : 0].id;
}

// What Escape and the close button answer: Cancel where the box has it, OK in
// an OK box, nothing otherwise.
int BoxEscape(int flags) {
  for (const BoxButton& b : BoxButtons(flags))
    if (b.id == IDCANCEL) return IDCANCEL;
  return (flags & 0x0F) == MB_OK ? IDOK : 0;
}

// Never narrower than its caption needs in the title bar, beside the icon and
// the buttons there, as the system's boxes are.
class CaptionWideBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  bool event(QEvent* e) override {
    bool done = QMessageBox::event(e);
    // The box sizes itself on these; the caption's width is added after it.
    if (e->type() == QEvent::Show || e->type() == QEvent::LayoutRequest) {
      QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
      font.setBold(true);
      int titleBar = FrameExtra(this).height();
      int needed = QFontMetrics(font).horizontalAdvance(windowTitle()) + 4 * titleBar;
      if (width() < needed) setFixedWidth(needed);
    }
    return done;
  }
};

}  // namespace detail

int TApplication::MessageBox(const std::string& text, const std::string& caption, int flags) {
  auto& script = detail::Script();
  if (script.active) {
    testing::MessageBoxCall call{text, caption, flags, 0};
    if (!script.answers.empty()) {
      auto answer = std::move(script.answers.front());
      script.answers.pop_front();
      call.answer = answer(call);
    } else {
      detail::Unanswered("message box \"" + caption + ": " + text + "\"");
      int buttons = flags & 0x0F;
      call.answer = buttons == MB_OK ? IDOK : (buttons == MB_YESNO ? IDNO : IDCANCEL);
    }
    script.calls.push_back(call);
    return call.answer;
  }

  EnsureToolkit();
  if (QGuiApplication::platformName() == "offscreen") {
    std::fprintf(stderr, "%s: %s\n", win32AnsiToUtf8(caption).c_str(), win32AnsiToUtf8(text).c_str());
    std::fflush(stderr);
    return detail::BoxDefault(flags);
  }

  QPointer<QWidget> owner = detail::ModalOwner(nullptr);
  detail::CaptionWideBox box(owner);
  box.setWindowTitle(ToQt(caption));
  box.setText(ToQt(text));
  box.setTextFormat(Qt::PlainText);
  switch (flags & 0xF0) {
    case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  std::vector<std::pair<QPushButton*, int>> buttons;
  int defaultId = detail::BoxDefault(flags), escapeId = detail::BoxEscape(flags);
  for (const detail::BoxButton& b : detail::BoxButtons(flags)) {
    // Plain buttons in the order given: no theme icons, no reordering by role,
    // and no Escape answer the box would guess from a role.
    auto* button = new QPushButton(ToQt(b.text));
    box.addButton(button, QMessageBox::ActionRole);
    buttons.emplace_back(button, b.id);
    if (b.id == defaultId) box.setDefaultButton(button);
    if (b.id == escapeId) box.setEscapeButton(button);
  }
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    // The text starts at the margin, not indented as if an icon stood there,
    // and takes the width the buttons give the box.
    for (int i = 0; i < grid->count(); ++i) {
      int row, column, rows, columns;
      grid->getItemPosition(i, &row, &column, &rows, &columns);
      QLayoutItem* item = grid->itemAt(i);
      if (QSpacerItem* spacer = item->spacerItem(); spacer && (flags & 0xF0) == 0)
        spacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
      else if (item->widget() && item->widget()->objectName() == "qt_msgbox_label")
        grid->setColumnStretch(column, 1);
    }
    grid->invalidate();
  }
  box.exec();
  detail::ReactivateOwner(owner);
  QAbstractButton* clicked = box.clickedButton();
  for (auto& [button, id] : buttons)
    if (clicked == button) return id;
  return escapeId ? escapeId : defaultId;
}

}  // namespace vcl
