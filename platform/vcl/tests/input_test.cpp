// Mouse input as window messages, keys, the title bar's close button, icons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWidget>
#include <cstring>

#include "vcl.h"
#include "vcl/ansi.h"
#include "vcl/testing.h"

namespace vt = vcl::testing;

namespace {

// Records every message; passes on only what it is told to.
class TWatchedButton : public TButton {
 public:
  explicit TWatchedButton(TComponent* AOwner) : TButton(AOwner) {}
  // The copy is taken before the inherited handling runs, so a Result set there does not show in
  // seen. With passOn false the message ends here.
  void Dispatch(void* Message) override {
    auto* m = static_cast<TMessage*>(Message);
    seen.push_back(*m);
    if (passOn) TButton::Dispatch(Message);
  }
  std::vector<TMessage> seen;
  bool passOn = true;
};

// The field initialisers look the controls up by name, which works because the TForm base
// constructor has already built them from TKEYSFORM. The constructor is defined after the
// resource, and the resource after the class, since it takes the addresses of the class's
// handlers.
class TKeysForm : public TForm {
 public:
  explicit TKeysForm(TComponent* AOwner);
  TPanel* Panel1 = Field<TPanel>("Panel1");
  TButton* btAdd = Field<TButton>("btAdd");
  TButton* btClose = Field<TButton>("btClose");
  TButton* btInner = Field<TButton>("btInner");
  TEdit* eName = Field<TEdit>("eName");
  // Each handler appends a word and a space, so one string comparison checks both which buttons
  // fired and in what order.
  void btAddClick(TObject*) { clicks += "add "; }
  void btCloseClick(TObject*) { clicks += "close "; }
  void btInnerClick(TObject*) { clicks += "inner "; }
  std::string clicks;
};

// The tab order differs on purpose from the order of creation: eName is made third but has
// TabOrder 0. Access keys come from the letter after & in a caption.
const ResourceObject TKEYSFORM = {
    "fmKeys",
    "TKeysForm",
    {{"ClientWidth", 300}, {"ClientHeight", 200}, {"Caption", "Taster"}},
    {{"btAdd", "TButton", {{"Left", 8}, {"Top", 8}, {"Caption", "&Legg til"}, {"TabOrder", 1}, {"OnClick", Handler(&TKeysForm::btAddClick)}}, {}},
     {"btClose", "TButton", {{"Left", 8}, {"Top", 40}, {"Caption", "&Avslutt"}, {"TabOrder", 2}, {"ModalResult", 2}, {"OnClick", Handler(&TKeysForm::btCloseClick)}}, {}},
     {"eName", "TEdit", {{"Left", 100}, {"Top", 8}, {"TabOrder", 0}}, {}},
     {"Panel1", "TPanel", {{"Left", 100}, {"Top", 60}, {"Width", 150}, {"Height", 100}, {"Visible", false}},
      {{"btInner", "TButton", {{"Left", 4}, {"Top", 4}, {"Caption", "&Indre"}, {"OnClick", Handler(&TKeysForm::btInnerClick)}}, {}}}}}};

TKeysForm::TKeysForm(TComponent* AOwner) : TForm(AOwner, TKEYSFORM) {}

// Delivers the event straight to the widget and returns when it has been handled, so no event loop
// is needed. pos is relative to the widget, and held is the set of buttons down after the event.
void Mouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent ev(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, held, Qt::NoModifier);
  QApplication::sendEvent(target, &ev);
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override { vt::Begin(); }
  void TearDown() override { vt::End(); }
};

// A shown form with one watched button that counts its clicks.
struct WatchedForm {
  // The form is declared first because the button's initialiser uses it as owner. OnClick captures
  // this, so a WatchedForm must stay where it was built and not be copied.
  TForm form{nullptr, {"f", "TForm", {{"ClientWidth", 200}, {"ClientHeight", 100}}, {}}};
  TWatchedButton* button = new TWatchedButton(&form);
  int clicks = 0;
  WatchedForm() {
    button->Parent = &form;
    button->SetBounds(10, 10, 80, 25);
    button->OnClick = [this](TObject*) { ++clicks; };
    form.Show();
  }
};

// A 16-colour icon file with one picture of each given size.
std::vector<unsigned char> IconFile(std::vector<int> sizes) {
  std::vector<unsigned char> out;
  // Multi-byte numbers in an icon file are little-endian, so the low byte goes first; le32 writes
  // its low half first for the same reason.
  auto le16 = [&](unsigned v) { out.push_back(v & 0xFF); out.push_back((v >> 8) & 0xFF); };
  auto le32 = [&](uint32_t v) { le16(v & 0xFFFF); le16(v >> 16); };
  le16(0); le16(1); le16(static_cast<unsigned>(sizes.size()));
  // The pictures follow a 6-byte header and one 16-byte entry per size. For {32, 16} the first one
  // starts at 6 + 32 = 38.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(sizes.size());
  std::vector<uint32_t> lengths;
  for (int s : sizes) {
    // Colour rows use 4 bits a pixel and mask rows 1 bit, both rounded up to 4 bytes. Size 16
    // gives rows of 8 and 4 bytes and a length of 40 + 64 + 12 * 16 = 296. Size 32 gives 16 and 4
    // bytes and a length of 744, so the second picture in {32, 16} starts at 38 + 744 = 782.
    uint32_t xorRow = ((s * 4 + 31) / 32) * 4, andRow = ((s + 31) / 32) * 4;
    uint32_t length = 40 + 16 * 4 + (xorRow + andRow) * s;
    out.push_back(static_cast<unsigned char>(s)); out.push_back(static_cast<unsigned char>(s));
    out.push_back(16); out.push_back(0); le16(1); le16(4); le32(length); le32(offset);
    offset += length;
    lengths.push_back(length);
  }
  // The pictures must follow in the order of the entries and with the same row sizes, or the
  // offsets written above would point to the wrong place.
  for (int s : sizes) {
    uint32_t xorRow = ((s * 4 + 31) / 32) * 4, andRow = ((s + 31) / 32) * 4;
    // The header's height is twice the picture's because it counts the colour rows and the mask
    // rows together.
    le32(40); le32(s); le32(2 * s); le16(1); le16(4); le32(0); le32(0); le32(0); le32(0); le32(0); le32(0);
    for (int i = 0; i < 16; ++i) le32(i == 1 ? 0x00FF0000u : i == 2 ? 0x000000FFu : 0);  // 1 red, 2 blue
    // One byte holds two pixels, so 0x11 is two of colour 1. Rows run bottom up, which puts red in
    // the lower half of the picture and blue in the upper.
    for (int y = 0; y < s; ++y)
      for (uint32_t x = 0; x < xorRow; ++x) out.push_back(y < s / 2 ? 0x11 : 0x22);
    // A zero mask bit means opaque, so the whole picture shows.
    out.insert(out.end(), andRow * s, 0);
  }
  return out;
}

}  // namespace

TEST_F(InputTest, MouseButtonsReachDispatchAsWindowMessagesWithClientPosition) {
  WatchedForm shown;
  TWatchedButton* b = shown.button;
  int& clicks = shown.clicks;
  QWidget* w = b->Widget();
  struct Step {
    QEvent::Type type;
    Qt::MouseButton button;
    Qt::MouseButtons held;  // after the event
    unsigned msg;
    uintptr_t wParam;
  };
  const Step steps[] = {
      {QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, WM_LBUTTONDOWN, MK_LBUTTON},
      {QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, WM_LBUTTONUP, 0},
      {QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, WM_LBUTTONDBLCLK, MK_LBUTTON},
      {QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, WM_LBUTTONUP, 0},
      {QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, WM_RBUTTONDOWN, MK_RBUTTON},
      {QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, WM_RBUTTONUP, 0},
  };
  for (const Step& s : steps) Mouse(w, s.type, QPoint(12, 7), s.button, s.held);
  // The count is asserted first, so that the loop cannot index past the end of seen.
  ASSERT_EQ(b->seen.size(), std::size(steps));
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(b->seen[i].Msg, steps[i].msg) << i;
    // WParam tells which buttons are down after the event, so a release of the single held button
    // gives 0.
    EXPECT_EQ(b->seen[i].WParam, steps[i].wParam) << i;
    EXPECT_EQ(b->seen[i].LParam, 12 | (7 << 16)) << i;
  }
  EXPECT_EQ(clicks, 2);  // the toolkit's own handling ran: the press and the double click each click

  // A position left of or above the client area packs as signed 16-bit halves.
  EXPECT_EQ(MakeLParam(-2, 5), static_cast<intptr_t>(0x0005FFFE));
  // The low half holds 0xFFFE, which must be widened with its sign; read as unsigned it would give
  // 65534.
  EXPECT_EQ(LParamX(MakeLParam(-2, 5)), -2);
  EXPECT_EQ(LParamY(MakeLParam(3, -4)), -4);
}

TEST_F(InputTest, MessagesKeptFromTheInheritedDispatchNeverReachTheToolkit) {
  WatchedForm shown;
  TWatchedButton* b = shown.button;
  int& clicks = shown.clicks;
  // The click comes from the inherited Dispatch, so holding back the press and the release leaves
  // the count at 0 although both are recorded.
  b->passOn = false;
  Mouse(b->Widget(), QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
  Mouse(b->Widget(), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(b->seen.size(), 2u);
  EXPECT_EQ(clicks, 0);
  // A disabled control gets no mouse messages.
  b->Enabled = false;
  Mouse(b->Widget(), QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(b->seen.size(), 2u);
  b->Enabled = true;
  // Perform goes through the same map.
  b->passOn = true;
  int dbl = 0;
  b->OnDblClick = [&](TObject*) { ++dbl; };
  // No Qt event exists here: the message goes directly through Dispatch, and the inherited
  // handling calls OnDblClick.
  EXPECT_EQ(b->Perform(WM_LBUTTONDBLCLK, MK_LBUTTON, MakeLParam(1, 2)), 0);
  EXPECT_EQ(dbl, 1);
  EXPECT_EQ(b->seen.back().LParam, MakeLParam(1, 2));
}

TEST_F(InputTest, ExceptionsOfAnyKindInAHandlerAreShownAndTheProgramGoesOn) {
  TKeysForm form(nullptr);
  Application->Title = "Lockconsole";
  form.Show();
  // An exception derived from std::exception is shown with its what() text. One of another type,
  // such as the int below, has no text and gets a fixed one.
  form.btAdd->OnClick = [](TObject*) { throw std::length_error("basic_string::_M_create"); };
  vt::Click(form.btAdd);
  form.btAdd->OnClick = [](TObject*) { throw std::bad_alloc(); };
  vt::Click(form.btAdd);
  form.btAdd->OnClick = [](TObject*) { throw 42; };
  vt::Click(form.btAdd);
  // Also where the toolkit delivers the event itself.
  form.btAdd->OnClick = [](TObject*) { throw std::runtime_error("from the mouse"); };
  // Here the handler runs inside Qt's event delivery. Qt does not support exceptions passing
  // through it, so the exception has to be caught before control returns to Qt.
  Mouse(form.btAdd->Widget(), QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
  Mouse(form.btAdd->Widget(), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton);
  const auto& calls = vt::MessageBoxCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].text, "basic_string::_M_create");
  // The wording of bad_alloc is up to the standard library, so it is asked for and not spelled
  // out.
  EXPECT_EQ(calls[1].text, std::bad_alloc().what());
  EXPECT_EQ(calls[2].text, "Unknown exception");
  EXPECT_EQ(calls[3].text, "from the mouse");
  for (const auto& c : calls) {
    EXPECT_EQ(c.caption, "Lockconsole");
    EXPECT_EQ(c.flags, MB_OK | MB_ICONERROR);
  }
}

TEST_F(InputTest, AltLetterEscapeAndEnterActAsOnTheKeyboard) {
  TKeysForm form(nullptr);
  form.Show();
  QApplication::processEvents();
  form.eName->SetFocus();
  vt::PressAlt(&form, 'l');
  // Case does not matter: 'A' here and 'a' in the modal part both find &Avslutt.
  vt::PressAlt(&form, 'A');
  vt::PressAlt(&form, 'i');  // its button lies in a hidden panel
  EXPECT_EQ(form.clicks, "add close ");

  // In a modal form: Escape is bound to no button, Alt+A to the one that closes.
  form.Hide();
  // ShowModal does not return until the form closes, so the keys are set up beforehand and pressed
  // from within the modal loop.
  vt::WhenModal([&](TForm& f) {
    vt::PressEscape(&f);
    EXPECT_EQ(f.ModalResult.get(), mrNone);
    vt::PressAlt(&f, 'a');
  });
  // btClose carries ModalResult 2, which ends the form as mrCancel, and its OnClick runs as well;
  // hence the second "close ".
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(form.clicks, "add close close ");
}

TEST_F(InputTest, AltWithALetterThatIsNoAccessKeyTypesNothingIntoAnEdit) {
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "edit with OnKeyPress" : "plain edit");
    TKeysForm form(nullptr);
    std::string offered;
    // Collects the characters offered to the handler. It must stay empty, so an Alt combination is
    // stopped before OnKeyPress and not just rejected after it.
    if (filtered) form.eName->OnKeyPress = [&](TObject*, char& key) { offered += key; };
    form.Show();
    QApplication::processEvents();
    form.eName->Text = "21";
    form.eName->SetFocus();
    vt::PressAlt(&form, 's');
    vt::PressAlt(&form, 'x');
    EXPECT_EQ(form.eName->Text.get(), "21");
    EXPECT_EQ(offered, "");
    vt::PressAlt(&form, 'l');  // an access key still reaches its button
    EXPECT_EQ(form.clicks, "add ");
    // A plain key still types, which shows that the edit could have taken the earlier letters.
    // Without Shift, 'S' gives a small s.
    vt::PressKey(&form, 'S');
    EXPECT_EQ(form.eName->Text.get(), "21s");
  }
}

TEST_F(InputTest, ControlsInAHiddenParentDoNotAct) {
  TKeysForm form(nullptr);
  form.Show();
  // btInner itself is not hidden; the invisible Panel1 alone keeps the click from it. Disabling
  // the panel further down has the same effect.
  vt::Click(form.btInner);
  EXPECT_EQ(form.clicks, "");
  form.Panel1->Visible = true;
  vt::Click(form.btInner);
  EXPECT_EQ(form.clicks, "inner ");
  form.Panel1->Enabled = false;
  vt::Click(form.btInner);
  EXPECT_EQ(form.clicks, "inner ");
}

TEST_F(InputTest, TitleBarCloseEndsAModalFormWithCancelAndTheMainFormEndsTheLoop) {
  TKeysForm dialog(nullptr);
  vt::WhenModal([](TForm& f) { vt::CloseFromTitleBar(&f); });
  // The result equals that of btClose, but the empty clicks show that no button was pressed to get
  // it.
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  EXPECT_EQ(dialog.clicks, "");

  TKeysForm* main = nullptr;
  Application->CreateForm(&main);
  bool wasVisible = false;
  // Run blocks until the program is to end, so the closing is registered first. Visibility is
  // noted inside the loop because the form is hidden again once Run returns.
  vt::WhenRun([&] {
    wasVisible = main->Widget()->isVisible();
    vt::CloseFromTitleBar(main);
  });
  Application->Run();
  EXPECT_TRUE(wasVisible);
  EXPECT_TRUE(Application->Terminated.get());
  EXPECT_FALSE(main->Widget()->isVisible());
}

TEST_F(InputTest, IconInTheResourceBecomesTheWindowsIcon) {
  std::vector<unsigned char> ico = IconFile({32, 16});
  const ResourceObject res = {"f", "TForm", {{"Icon", PictureData{"TIcon", ico.data(), ico.size()}}}, {}};
  TForm form(nullptr, res);
  QIcon icon = form.Widget()->windowIcon();
  ASSERT_FALSE(icon.isNull());
  QList<QSize> sizes = icon.availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
  QImage big = icon.pixmap(QSize(32, 32)).toImage();
  // In the 32-pixel picture y = 28 is stored row 3, in the first 16 rows, and so red; y = 3 is
  // stored row 28, and so blue.
  EXPECT_EQ(big.pixelColor(3, 28), QColor(255, 0, 0));  // rows are stored bottom up: red first
  EXPECT_EQ(big.pixelColor(3, 3), QColor(0, 0, 255));
  EXPECT_FALSE(QApplication::windowIcon().isNull());      // the application's too

  const unsigned char junk[] = {1, 2, 3, 4};
  const ResourceObject bad = {"f", "TForm", {{"Icon", PictureData{"TIcon", junk, sizeof junk}}}, {}};
  EXPECT_THROW(TForm(nullptr, bad), EInvalidGraphic);
  // A plain string where picture data belongs must fail too, and not leave the form without an
  // icon unnoticed.
  const ResourceObject wrong = {"f", "TForm", {{"Icon", "MAINICON"}}, {}};
  EXPECT_THROW(TForm(nullptr, wrong), Exception);
}

TEST_F(InputTest, TitleIsTheApplicationNameTheWindowSystemSees) {
  Application->Title = "Lockconsole";
  EXPECT_EQ(QCoreApplication::applicationName(), QString("Lockconsole"));
  EXPECT_EQ(Application->Title.get(), "Lockconsole");
  // The window system's instance name is the program's file name.
  EXPECT_EQ(QCoreApplication::arguments().value(0), QString("vcl_input_test"));
}

TEST_F(InputTest, TabMovesThroughTheControlsInTabOrder) {
  TKeysForm form(nullptr);  // made in the order btAdd, btClose, eName; tab order eName, btAdd, btClose
  form.Show();
  QApplication::processEvents();
  form.eName->SetFocus();
  vt::PressKey(&form, Qt::Key_Tab);
  EXPECT_TRUE(form.btAdd->Focused());
  vt::PressKey(&form, Qt::Key_Tab);
  EXPECT_TRUE(form.btClose->Focused());
  // The order becomes eName (0), btClose (2), btAdd (5), so Tab from the edit now skips to
  // btClose.
  form.btAdd->TabOrder = 5;  // a later change counts as well
  form.eName->SetFocus();
  vt::PressKey(&form, Qt::Key_Tab);
  EXPECT_TRUE(form.btClose->Focused());
  vt::PressKey(&form, Qt::Key_Tab);
  EXPECT_TRUE(form.btAdd->Focused());
}

TEST_F(InputTest, AnEditFocusedByTabOrAsTheFirstControlSelectsItsWholeText) {
  auto selected = [](TEdit* e) { return FromQt(static_cast<QLineEdit*>(e->Widget())->selectedText()); };
  TKeysForm form(nullptr);
  form.eName->Text = "LockManager2";
  vt::WhenModal([&](TForm&) {
    QApplication::processEvents();
    EXPECT_TRUE(form.eName->Focused());
    EXPECT_EQ(selected(form.eName), "LockManager2");
    // The selection is cleared first, so that the check after Tab and Shift+Tab cannot pass on
    // what was left from before.
    static_cast<QLineEdit*>(form.eName->Widget())->deselect();
    vt::PressKey(&form, Qt::Key_Tab);
    vt::PressKey(&form, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(form.eName->Focused());
    EXPECT_EQ(selected(form.eName), "LockManager2");
  });
  form.ShowModal();

  // The same holds for a form shown without a modal loop. Nothing calls SetFocus here: eName gets
  // the focus as the first control in tab order.
  TKeysForm shown(nullptr);
  shown.eName->Text = "C:\\LockManager2";
  shown.Show();
  QApplication::processEvents();
  EXPECT_TRUE(shown.eName->Focused());
  EXPECT_EQ(selected(shown.eName), "C:\\LockManager2");
}
