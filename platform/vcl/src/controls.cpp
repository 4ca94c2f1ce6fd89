/*
 * Wraps a toolkit widget in each control and keeps the control tree in step with the widget tree.
 * Position, size and enabled state live in the widget, while parent, alignment, visibility and tab
 * order live in the control. Changes that affect aligned controls lead to Realign on the parent,
 * which lays its children out inside its client widget. Mouse input enters through DispatchMouse,
 * passes through the virtual Dispatch and ends in DefaultHandler, which notes that it was reached.
 * Loaded properties arrive by name in ApplyProperty and go through the ordinary setters where
 * there is one.
 */
#include "vcl/controls.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>

#include "vcl/forms.h"
#include "widgets.h"

namespace vcl {

namespace detail {

// The watched widget is the QObject parent and frees the watcher, which is why WatchClientResize
// keeps no pointer to it.
ResizeWatcher::ResizeWatcher(QWidget* watched, TWinControl* control) : QObject(watched), control_(control) {
  watched->installEventFilter(this);
}

// Resize events arrive after the widget has its new size, so Realign measures the new client area.
// The event is passed on, not consumed.
bool ResizeWatcher::eventFilter(QObject* obj, QEvent* ev) {
  if (ev->type() == QEvent::Resize) control_->Realign();
  return QObject::eventFilter(obj, ev);
}

void EnsureToolkit() { TApplication::EnsureToolkit(); }

// Removes access key marks: a single "&" is dropped, also at the end, and "&&" becomes one "&".
// "&Save && E&xit" gives "Save & Exit".
QString PlainCaption(const QString& caption) {
  QString out;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += caption[i];
  }
  return out;
}

}  // namespace detail

TControl::TControl(TComponent* AOwner, QWidget* widget) : TComponent(AOwner), widget_(widget) {
  detail::RegisterControlWidget(widget, this);
}

TControl::~TControl() {
  // Leaves the parent while the widget still exists, so the parent's list and layout no longer
  // refer to this control when the widget goes.
  if (parent_) parent_->RemoveControl(this);
  delete widget_;
}

int TControl::GetLeft() const { return widget_->x(); }
int TControl::GetTop() const { return widget_->y(); }
int TControl::GetWidth() const { return widget_->width(); }
int TControl::GetHeight() const { return widget_->height(); }
void TControl::SetLeft(int v) { SetBounds(v, GetTop(), GetWidth(), GetHeight()); }
void TControl::SetTop(int v) { SetBounds(GetLeft(), v, GetWidth(), GetHeight()); }
void TControl::SetWidth(int v) { SetBounds(GetLeft(), GetTop(), v, GetHeight()); }
void TControl::SetHeight(int v) { SetBounds(GetLeft(), GetTop(), GetWidth(), v); }

// Negative sizes become 0. An aligned control is then laid out again by its parent, which may
// override the position and size just set.
void TControl::SetBounds(int left, int top, int width, int height) {
  widget_->setGeometry(left, top, std::max(0, width), std::max(0, height));
  if (parent_ && align_ != alNone) parent_->Realign();
}

int TControl::GetClientWidth() const { return ClientWidget()->width(); }
int TControl::GetClientHeight() const { return ClientWidget()->height(); }
// Keeps the space around the client area: with width 200 and client width 190, asking for 300 sets
// the width to 310.
void TControl::SetClientWidth(int v) { SetWidth(GetWidth() - GetClientWidth() + v); }
void TControl::SetClientHeight(int v) { SetHeight(GetHeight() - GetClientHeight() + v); }

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent_) parent_->RemoveControl(this);
  parent_ = parent;
  // Qt hides a widget and moves it when its parent changes, so the geometry is saved here and put
  // back, and the visibility is applied again below.
  QRect g = widget_->geometry();
  widget_->setParent(parent ? parent->ClientWidget() : nullptr);
  widget_->setGeometry(g);
  if (parent) {
    widget_->setVisible(visible_);
    // Comes last because it may realign the parent, which needs this control's final visibility
    // and size.
    parent->InsertControl(this);
  }
}

void TControl::SetAlign(TAlign a) {
  align_ = a;
  if (parent_) parent_->Realign();
}

// Reads the control's own setting; a control that is disabled just because its parent is still
// reports true.
bool TControl::GetEnabled() const { return !widget_->testAttribute(Qt::WA_ForceDisabled); }
void TControl::SetEnabled(bool v) { widget_->setEnabled(v); }

// Without a parent the wish is only remembered, since showing a parentless widget would open it as
// a window of its own. SetParent applies it later.
void TControl::SetVisible(bool v) {
  visible_ = v;
  if (parent_) {
    widget_->setVisible(v);
    if (align_ != alNone) parent_->Realign();
  }
}

std::string TControl::GetText() const { return text_; }
void TControl::SetText(const std::string& v) { text_ = v; }

void TControl::SetTabOrder(int v) {
  tabOrder_ = v;
  if (TForm* f = GetParentForm()) f->TabOrderChanged();
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

TPoint TControl::ClientToScreen(const TPoint& p) const {
  QPoint g = ClientWidget()->mapToGlobal(QPoint(p.x, p.y));
  return {g.x(), g.y()};
}

TPoint TControl::ScreenToClient(const TPoint& p) const {
  QPoint c = ClientWidget()->mapFromGlobal(QPoint(p.x, p.y));
  return {c.x(), c.y()};
}

// Climbs to the topmost control; the result is null when that is not a form.
TForm* TControl::GetParentForm() const {
  const TControl* c = this;
  while (c->parent_) c = c->parent_;
  return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

namespace {
// The mouse message being dispatched from the toolkit, innermost first.
struct MouseDispatch {
  const TMessage* message;
  bool inherited;
  MouseDispatch* outer;
};
// Head of a chain of frames on the stack, one for each nested dispatch.
MouseDispatch* currentMouse = nullptr;
}  // namespace

// Sends a mouse message with the position converted to client coordinates, and returns whether
// handling got as far as DefaultHandler. The frame is a local variable, so currentMouse must go
// back to the outer one on both exits; after an exception it would otherwise point to a dead
// frame.
bool detail::DispatchMouse(TControl* control, unsigned msg, uintptr_t keys, QPoint global) {
  QPoint p = control->ClientWidget()->mapFromGlobal(global);
  TMessage m{msg, keys, MakeLParam(p.x(), p.y()), 0};
  MouseDispatch frame{&m, false, currentMouse};
  currentMouse = &frame;
  try {
    control->Dispatch(&m);
  } catch (...) {
    currentMouse = frame.outer;
    throw;
  }
  currentMouse = frame.outer;
  return frame.inherited;
}

void TControl::Dispatch(void* Message) { DefaultHandler(Message); }

void TControl::DefaultHandler(void* Message) {
  auto* m = static_cast<TMessage*>(Message);
  // Compared by address, so a message sent with Perform from inside a handler does not mark the
  // mouse message as passed on.
  if (currentMouse && currentMouse->message == m) currentMouse->inherited = true;
  if (m->Msg == WM_LBUTTONDBLCLK && OnDblClick) OnDblClick(this);
}

intptr_t TControl::Perform(unsigned msg, uintptr_t wParam, intptr_t lParam) {
  TMessage m{msg, wParam, lParam, 0};
  Dispatch(&m);
  return m.Result;
}

void TControl::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) {
  if (name == "Left") {
    SetLeft(PropInt(value, name));
  } else if (name == "Top") {
    SetTop(PropInt(value, name));
  } else if (name == "Width") {
    SetWidth(PropInt(value, name));
  } else if (name == "Height") {
    SetHeight(PropInt(value, name));
  } else if (name == "ClientWidth") {
    SetClientWidth(PropInt(value, name));
  } else if (name == "ClientHeight") {
    SetClientHeight(PropInt(value, name));
  } else if (name == "Enabled") {
    SetEnabled(PropBool(value, name));
  } else if (name == "Visible") {
    SetVisible(PropBool(value, name));
  } else if (name == "Caption" || name == "Text") {
    SetText(PropString(value, name));
  } else if (name == "TabOrder") {
    SetTabOrder(PropInt(value, name));
  } else if (name == "TabStop") {
    widget_->setFocusPolicy(PropBool(value, name) ? Qt::StrongFocus : Qt::NoFocus);
  } else if (name == "Align") {
    // Names are matched exactly, including case; an unknown one raises before the alignment
    // changes.
    std::string a = PropString(value, name);
    static const std::pair<const char*, TAlign> names[] = {{"alNone", alNone},     {"alTop", alTop},
                                                          {"alBottom", alBottom}, {"alLeft", alLeft},
                                                          {"alRight", alRight},   {"alClient", alClient}};
    auto it = std::find_if(std::begin(names), std::end(names), [&](auto& p) { return a == p.first; });
    if (it == std::end(names)) throw Exception("Invalid Align value " + a);
    SetAlign(it->second);
  } else if (name == "OnClick") {
    OnClick = PropNotify(value, name, loader);
  } else if (name == "OnDblClick") {
    OnDblClick = PropNotify(value, name, loader);
  } else if (name == "ParentFont" || name == "ParentColor" || name == "Color" || name == "Hint" ||
             name == "ShowHint" || name == "ParentShowHint") {
    // Appearance the toolkit takes from the form.
  } else if (name.rfind("Font.", 0) == 0) {
    // Controls use their form's font.
  } else {
    TComponent::ApplyProperty(name, value, loader);
  }
}

TWinControl::TWinControl(TComponent* AOwner, QWidget* widget) : TControl(AOwner, widget) {}

// SetParent(nullptr) takes the child out of controls_, which ends the loop. It has to happen
// before the base destructor deletes this widget, because Qt deletes child widgets along with
// their parent.
TWinControl::~TWinControl() {
  // Children that outlive their container keep their own widgets.
  while (!controls_.empty()) controls_.back()->SetParent(nullptr);
}

void TWinControl::InsertControl(TControl* c) {
  controls_.push_back(c);
  if (c->align_ != alNone) Realign();
}

void TWinControl::RemoveControl(TControl* c) {
  auto it = std::find(controls_.begin(), controls_.end(), c);
  if (it != controls_.end()) controls_.erase(it);
  c->parent_ = nullptr;
  // An aligned control that leaves frees its strip for the others.
  if (c->align_ != alNone) Realign();
}

void TWinControl::WatchClientResize() { new detail::ResizeWatcher(ClientWidget(), this); }

void TWinControl::SetBounds(int left, int top, int width, int height) {
  QSize client = ClientWidget()->size();
  TControl::SetBounds(left, top, width, height);
  // A shown control realigns on its resize event; a hidden one gets none yet.
  if (ClientWidget()->size() != client && !ClientWidget()->isVisible()) Realign();
}

// Lays out aligned children by shrinking a free rectangle l, t, r, b. In a 200 x 100 client area,
// a top control 20 high, a bottom one 10 high and a left one 50 wide leave an alClient control x
// 50, y 20, width 150 and height 70. The aligning_ flag turns away calls that come back in through
// resize events while the layout is under way.
void TWinControl::Realign() {
  if (aligning_) return;
  aligning_ = true;
  int l = 0, t = 0, r = ClientWidget()->width(), b = ClientWidget()->height();
  // Writes to the widget directly, because SetBounds on an aligned control would call this
  // parent's Realign again. A container that changed lays out its own children at once, without
  // waiting for a resize event.
  auto place = [](TControl* c, int x, int y, int w, int h) {
    QRect old = c->widget_->geometry();
    QRect now(x, y, std::max(0, w), std::max(0, h));
    if (old != now) {
      c->widget_->setGeometry(now);
      if (auto* wc = dynamic_cast<TWinControl*>(c)) wc->Realign();
    }
  };
  // The order of passes decides who gets the corners: top and bottom span the full width, left and
  // right fit between them. Within a pass, controls follow insertion order.
  for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* c : controls_) {
      // Hidden controls take no space.
      if (c->align_ != pass || !c->visible_) continue;
      int w = c->widget_->width(), h = c->widget_->height();
      switch (pass) {
        case alTop: place(c, l, t, r - l, h); t += h; break;
        case alBottom: place(c, l, b - h, r - l, h); b -= h; break;
        case alLeft: place(c, l, t, w, b - t); l += w; break;
        case alRight: place(c, r - w, t, w, b - t); r -= w; break;
        default: place(c, l, t, r - l, b - t); break;
      }
    }
  }
  aligning_ = false;
}

// Appends focusable widgets depth first, a container before its contents. Equal tab orders keep
// insertion order thanks to the stable sort, and the cast to unsigned turns -1 into the largest
// value.
void TWinControl::CollectTabChain(std::vector<QWidget*>& chain) const {
  std::vector<TControl*> sorted = controls_;
  std::stable_sort(sorted.begin(), sorted.end(), [](TControl* a, TControl* b) {
    unsigned ka = static_cast<unsigned>(a->tabOrder_), kb = static_cast<unsigned>(b->tabOrder_);
    return ka < kb;  // unset (-1) last
  });
  for (TControl* c : sorted) {
    if (c->widget_->focusPolicy() & Qt::TabFocus) chain.push_back(c->widget_);
    if (auto* wc = dynamic_cast<TWinControl*>(c)) wc->CollectTabChain(chain);
  }
}

void TWinControl::SetFocus() { Widget()->setFocus(Qt::OtherFocusReason); }
bool TWinControl::Focused() const { return Widget()->hasFocus(); }

}  // namespace vcl
