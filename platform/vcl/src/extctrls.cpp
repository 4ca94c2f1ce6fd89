/*
 * Implements a panel, a picture and a status bar on top of Qt widgets. Each constructor creates
 * its widget and sets the default size, and the setters keep a value and push it to the widget.
 * Loaded properties are matched by name: some are applied, some are accepted without effect, some
 * raise because the feature is not supported, and the rest go to the base class.
 */
#include "vcl/extctrls.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QStatusBar>

#include "vcl/ansi.h"
#include "vcl/comctrls.h"
#include "vcl/forms.h"
#include "widgets.h"

namespace vcl {

// ---- TPanel

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner, detail::NewWidget<QFrame>()) {
  auto* f = static_cast<QFrame*>(Widget());
  f->setFocusPolicy(Qt::NoFocus);
  // A child of the frame, so Qt deletes it with the panel's widget.
  caption_ = new QLabel(f);
  caption_->setAlignment(Qt::AlignCenter);
  caption_->hide();
  SetBevelOuter(bvRaised);
  f->resize(185, 41);
  // Lets controls aligned inside the panel follow its size.
  WatchClientResize();
}

void TPanel::SetText(const std::string& v) {
  text_ = v;
  caption_->setText(ToQt(v));
  // An empty caption hides the label altogether.
  caption_->setVisible(!v.empty());
  PlaceCaption();
}

void TPanel::SetBevelOuter(TPanelBevel b) {
  bevel_ = b;
  auto* f = static_cast<QFrame*>(Widget());
  switch (b) {
    case bvNone: f->setFrameStyle(QFrame::NoFrame); break;
    case bvLowered: f->setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
    case bvRaised: f->setFrameStyle(QFrame::Panel | QFrame::Raised); break;
  }
  f->setLineWidth(1);
}

void TPanel::SetBounds(int left, int top, int width, int height) {
  TWinControl::SetBounds(left, top, width, height);
  PlaceCaption();
}

// Stretches the caption over the whole panel and puts it at the bottom of the stacking order, so
// that controls placed on the panel are drawn above it and receive the mouse.
void TPanel::PlaceCaption() {
  caption_->setGeometry(0, 0, Widget()->width(), Widget()->height());
  caption_->lower();
}

// BevelInner, BorderWidth and BevelWidth are accepted and ignored; an unknown BevelOuter name
// raises.
void TPanel::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) {
  if (name == "BevelOuter") {
    std::string b = PropString(value, name);
    if (b == "bvNone")
      SetBevelOuter(bvNone);
    else if (b == "bvLowered")
      SetBevelOuter(bvLowered);
    else if (b == "bvRaised")
      SetBevelOuter(bvRaised);
    else
      throw Exception("Invalid BevelOuter value " + b);
  } else if (name == "BevelInner" || name == "BorderWidth" || name == "BevelWidth") {
  } else {
    TWinControl::ApplyProperty(name, value, loader);
  }
}

// ---- TImage

TImage::TImage(TComponent* AOwner) : TControl(AOwner, detail::NewWidget<QLabel>()), picture_(std::make_unique<TPicture>()) {
  auto* l = static_cast<QLabel*>(Widget());
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setScaledContents(false);
  l->setFocusPolicy(Qt::NoFocus);
  l->resize(105, 105);
}

// Copies the current graphic into the label, or clears the label when there is none or it is
// empty. The label holds its own pixmap, so this has to run after each change to the picture, as
// it does below after loading.
void TImage::PictureChanged() {
  auto* l = static_cast<QLabel*>(Widget());
  TGraphic* g = picture_->GetGraphic();
  if (g && !g->Empty())
    l->setPixmap(QPixmap::fromImage(g->ToImage()));
  else
    l->clear();
}

void TImage::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) {
  if (name == "Picture.Data") {
    auto p = std::get_if<PictureData>(&value);
    if (!p) throw Exception("Picture.Data needs picture data");
    picture_->LoadFromData(p->graphicClass, p->data, p->size);
    PictureChanged();
  } else if (name == "Center" || name == "Stretch" || name == "Proportional" || name == "Transparent") {
    // False matches how pictures are drawn anyway and passes; true raises.
    if (PropBool(value, name)) throw Exception(name + " is not supported: pictures are drawn unscaled from the top left");
  } else {
    TControl::ApplyProperty(name, value, loader);
  }
}

// ---- TStatusBar

TStatusBar::TStatusBar(TComponent* AOwner) : TWinControl(AOwner, detail::NewWidget<QStatusBar>()) {
  Widget()->setFocusPolicy(Qt::NoFocus);
  // The edge that sets the bar off from the form above it.
  Widget()->setStyleSheet("QStatusBar { border-top: 1px solid palette(mid); }");
  // The width can start at 0 because alBottom stretches the bar across its parent; the height of
  // 19 is kept by the layout.
  Widget()->resize(0, 19);
  // There is no parent yet, so this just records the alignment; the first layout happens when the
  // bar is inserted into one.
  SetAlign(alBottom);
}

void TStatusBar::SetSimpleText(const std::string& v) {
  simpleText_ = v;
  // Shown without a timeout, so the text stays until another message replaces it.
  static_cast<QStatusBar*>(Widget())->showMessage(ToQt(v));
}

void TStatusBar::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) {
  if (name == "SimplePanel") {
    SetSimplePanel(PropBool(value, name));
  } else if (name == "SimpleText") {
    SetSimpleText(PropString(value, name));
  } else if (name == "SizeGrip") {
    static_cast<QStatusBar*>(Widget())->setSizeGripEnabled(PropBool(value, name));
  } else if (name == "Panels") {
    auto lines = std::get_if<StringList>(&value);
    // An empty list is accepted, since it asks for no panels.
    if (!lines || !lines->empty()) throw Exception("Status bar panels are not supported");
  } else {
    TWinControl::ApplyProperty(name, value, loader);
  }
}

}  // namespace vcl
