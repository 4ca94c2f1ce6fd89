#include "vcl/stdctrls.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

#include "lists.h"
#include "vcl/ansi.h"
#include "vcl/forms.h"
#include "widgets.h"

namespace vcl {

namespace detail {

void EditWidget::keyPressEvent(QKeyEvent* e) {
  // Alt with a character is a menu or access key, never typed; Ctrl+Alt is AltGr.
  if ((e->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) == Qt::AltModifier && !e->text().isEmpty() &&
      e->text()[0].isPrint()) {
    e->ignore();
    return;
  }
  if (!owner_ || !owner_->OnKeyPress) {
    QLineEdit::keyPressEvent(e);
    return;
  }
  char key = 0;
  bool typed = true;
  switch (e->key()) {
    case Qt::Key_Backspace: key = 8; break;
    case Qt::Key_Return:
    case Qt::Key_Enter: key = 13; break;
    case Qt::Key_Escape: key = 27; break;
    default: {
      QString t = e->text();
      std::string a = t.isEmpty() ? std::string() : FromQt(t.left(t[0].isHighSurrogate() ? 2 : 1));
      // Characters outside the code page reach the edit unfiltered.
      typed = a.size() == 1 && (a[0] != '?' || t[0] == '?');
      if (typed) key = a[0];
    }
  }
  if (!typed) {
    QLineEdit::keyPressEvent(e);
    return;
  }
  const char original = key;
  TEdit* owner = owner_;
  RunHandler([&] { owner->KeyPress(key); });
  if (key == 0) return;
  if (key == original || static_cast<unsigned char>(key) < 0x20) {
    QLineEdit::keyPressEvent(e);
    return;
  }
  insert(ToQt(std::string(1, key)));
}

void ListWidget::mousePressEvent(QMouseEvent* e) {
  // The right button leaves the selection alone, as list boxes do.
  if (e->button() == Qt::RightButton) {
    e->accept();
    return;
  }
  QListWidget::mousePressEvent(e);
}

void ListWidget::keyPressEvent(QKeyEvent* e) {
  const int k = e->key();
  const bool moving = k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_Home || k == Qt::Key_End ||
                      k == Qt::Key_PageUp || k == Qt::Key_PageDown || k == Qt::Key_Space;
  const bool plain = !(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
  const bool none = moving && plain && selectedItems().isEmpty() && count() > 0;
  // Without a caret the jumps start from the first entry.
  if (none && !currentItem() && k != Qt::Key_Up && k != Qt::Key_Down) setCurrentRow(0, QItemSelectionModel::NoUpdate);
  QListWidget::keyPressEvent(e);
  // The entry the caret is on gets selected, also when the key did not move it.
  if (none && selectedItems().isEmpty() && currentItem()) setCurrentRow(currentRow(), QItemSelectionModel::ClearAndSelect);
}

}  // namespace detail

// ---- TButton

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, detail::NewWidget<QPushButton>()) {
  auto* b = static_cast<QPushButton*>(Widget());
  b->setAutoDefault(false);
  b->resize(75, 25);
  QObject::connect(b, &QPushButton::clicked, [this] { RunHandler([this] { Click(); }); });
}

void TButton::SetText(const std::string& v) {
  text_ = v;
  static_cast<QPushButton*>(Widget())->setText(ToQt(v));
}

void TButton::SetDefault(bool v) {
  default_ = v;
  static_cast<QPushButton*>(Widget())->setDefault(v);
}

void TButton::Click() {
  if (TForm* f = GetParentForm()) f->SetModalResult(modalResult_);
  TControl::Click();
}

void TButton::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) {
  if (name == "Default") {
    SetDefault(PropBool(value, name));
  } else if (name == "ModalResult") {
    SetModalResult(PropInt(value, name));
  } else if (name == "Cancel") {
    // Escape is bound to no button.
  } else {
    TWinControl::ApplyProperty(name, value, loader);
  }
}

// ---- TEdit

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner, detail::NewWidget<detail::EditWidget>(this)) { Widget()->resize(121, 21); }

std::string TEdit::GetText() const { return FromQt(static_cast<QLineEdit*>(Widget())->text()); }

void TEdit::SetText(const std::string& v) { static_cast<QLineEdit*>(Widget())->setText(ToQt(v)); }

void TEdit::KeyPress(char& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

void TEdit::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) {
  if (name == "OnKeyPress") {
    auto b = std::get_if<KeyPressBinding>(&value);
    if (!b) throw Exception("OnKeyPress needs a key-press handler");
    OnKeyPress = [form = loader.Form(), call = b->call](TObject* s, char& k) { call(form, s, k); };
  } else if (name == "MaxLength") {
    int n = PropInt(value, name);
    static_cast<QLineEdit*>(Widget())->setMaxLength(n > 0 ? n : 32767);
  } else if (name == "ReadOnly") {
    static_cast<QLineEdit*>(Widget())->setReadOnly(PropBool(value, name));
  } else {
    TWinControl::ApplyProperty(name, value, loader);
  }
}

// ---- TLabel

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, detail::NewWidget<QLabel>()) {
  auto* l = static_cast<QLabel*>(Widget());
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setFocusPolicy(Qt::NoFocus);
  l->resize(0, 13);
}

void TLabel::SetText(const std::string& v) {
  text_ = v;
  auto* l = static_cast<QLabel*>(Widget());
  l->setText(detail::PlainCaption(ToQt(v)));
  if (autoSize_) l->resize(l->sizeHint());
}

void TLabel::SetAutoSize(bool v) {
  autoSize_ = v;
  if (v) Widget()->resize(Widget()->sizeHint());
}

void TLabel::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) {
  if (name == "AutoSize") {
    SetAutoSize(PropBool(value, name));
  } else if ((name == "Width" || name == "Height") && autoSize_) {
    // Sized by the caption.
  } else if (name == "FocusControl" || name == "Transparent" || name == "Layout") {
  } else {
    TControl::ApplyProperty(name, value, loader);
  }
}

// ---- TCheckBox

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner, detail::NewWidget<QCheckBox>()) {
  Widget()->resize(97, 17);
  QObject::connect(static_cast<QCheckBox*>(Widget()), &QCheckBox::clicked, [this] { RunHandler([this] { Click(); }); });
}

void TCheckBox::SetText(const std::string& v) {
  text_ = v;
  static_cast<QCheckBox*>(Widget())->setText(ToQt(v));
}

void TCheckBox::SetBounds(int left, int top, int width, int height) {
  // Never narrower than its tick box, or the box's right edge is cut off.
  int indicator = Widget()->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, Widget());
  TWinControl::SetBounds(left, top, std::max(width, indicator), height);
}

bool TCheckBox::GetChecked() const { return static_cast<QCheckBox*>(Widget())->isChecked(); }
void TCheckBox::SetChecked(bool v) { static_cast<QCheckBox*>(Widget())->setChecked(v); }

void TCheckBox::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) {
  if (name == "Checked") {
    SetChecked(PropBool(value, name));
  } else if (name == "State") {
    SetChecked(PropString(value, name) == "cbChecked");
  } else {
    TWinControl::ApplyProperty(name, value, loader);
  }
}

// ---- TListBox

namespace {
QListWidget* List(const TListBox* l) { return static_cast<QListWidget*>(l->Widget()); }
}  // namespace

int TListBoxStrings::GetCount() const { return List(owner_)->count(); }

void TListBoxStrings::Check(int index) const {
  if (index < 0 || index >= GetCount()) detail::ListIndexError(index);
}

std::string TListBoxStrings::Get(int index) const {
  Check(index);
  return FromQt(List(owner_)->item(index)->text());
}

void TListBoxStrings::Put(int index, const std::string& s) {
  Check(index);
  List(owner_)->item(index)->setText(ToQt(s));
}

constexpr int kItemObject = Qt::UserRole;

TObject* TListBoxStrings::GetObject(int index) const {
  Check(index);
  return reinterpret_cast<TObject*>(List(owner_)->item(index)->data(kItemObject).value<quintptr>());
}

void TListBoxStrings::PutObject(int index, TObject* obj) {
  Check(index);
  List(owner_)->item(index)->setData(kItemObject, QVariant::fromValue(reinterpret_cast<quintptr>(obj)));
}

void TListBoxStrings::Insert(int index, const std::string& s) {
  if (index < 0 || index > GetCount()) detail::ListIndexError(index);
  List(owner_)->insertItem(index, ToQt(s));
}

void TListBoxStrings::Delete(int index) {
  Check(index);
  delete List(owner_)->takeItem(index);
}

void TListBoxStrings::Clear() {
  List(owner_)->clear();
}

TListBox::TListBox(TComponent* AOwner)
    : TWinControl(AOwner, detail::NewWidget<detail::ListWidget>()), items_(std::make_unique<TListBoxStrings>(this)) {
  auto* l = List(this);
  l->setSelectionMode(QAbstractItemView::SingleSelection);
  l->setSortingEnabled(false);
  l->resize(121, 97);
}

TListBox::~TListBox() = default;

int TListBox::GetItemIndex() const {
  auto sel = List(this)->selectedItems();
  return sel.isEmpty() ? -1 : List(this)->row(sel.front());
}

void TListBox::SetItemIndex(int v) {
  auto* l = List(this);
  if (v >= 0 && v < l->count()) {
    l->setCurrentRow(v, QItemSelectionModel::ClearAndSelect);
  } else {
    l->clearSelection();
    l->setCurrentItem(nullptr);
  }
}

int TListBox::ItemAtPos(const TPoint& p, bool existing) const {
  QListWidgetItem* item = List(this)->itemAt(p.x, p.y);
  if (item) return List(this)->row(item);
  return existing ? -1 : List(this)->count();
}

QWidget* TListBox::ClientWidget() const { return List(this)->viewport(); }

void TListBox::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) {
  if (name == "Items.Strings") {
    auto lines = std::get_if<StringList>(&value);
    if (!lines) throw Exception("Items.Strings needs a list of lines");
    for (const char* line : *lines) items_->Add(line);
  } else if (name == "ItemHeight") {
  } else {
    TWinControl::ApplyProperty(name, value, loader);
  }
}

}  // namespace vcl
