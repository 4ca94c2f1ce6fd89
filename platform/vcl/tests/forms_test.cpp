/*
 * Drives whole forms through the testing helpers: building from a resource, alignment, modal runs,
 * message boxes, keys, menus, ownership and placement on the screen. Most tests use one form,
 * whose handlers count or record what reached them so that the tests can compare. Begin and End
 * enclose each test, and between them a script must be set before the call that consumes it,
 * because ShowModal, Run and MessageBox return only when their dialog or loop is over. CreateForm
 * fills the global fmTest and sets the main form, while modal tests create their own instance.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "vcl.h"
#include "vcl/ansi.h"
#include "vcl/testing.h"

namespace vt = vcl::testing;

namespace {

class TTestForm : public TForm {
 public:
  explicit TTestForm(TComponent* AOwner);
  TPanel* Panel1 = Field<TPanel>("Panel1");
  TPanel* Panel2 = Field<TPanel>("Panel2");
  TLabel* Label1 = Field<TLabel>("Label1");
  TEdit* eName = Field<TEdit>("eName");
  TButton* btOk = Field<TButton>("btOk");
  TButton* btCancel = Field<TButton>("btCancel");
  TButton* btFail = Field<TButton>("btFail");
  TStatusBar* StatusBar1 = Field<TStatusBar>("StatusBar1");
  TMainMenu* MainMenu1 = Field<TMainMenu>("MainMenu1");
  TMenuItem* Avslutt1 = Field<TMenuItem>("Avslutt1");

  void btOkClick(TObject*) { ++okClicks; }
  // "21a" is not a number, so StrToInt throws and the exception leaves the handler, as the test of
  // failing handlers needs.
  void btFailClick(TObject*) { StrToInt("21a"); }
  void Avslutt1Click(TObject*) { Close(); }
  // Key is passed by reference: setting it to 0 swallows the character, and another value replaces
  // it. The key is recorded first, so typed holds what arrived, not what the edit received.
  void eNameKeyPress(TObject*, char& Key) {
    typed.push_back(Key);
    if (Key == ' ' || Key == '\xE5') Key = 0;
    if (Key == 'q') Key = 'Q';
  }
  void FormCreate(TObject*) { ++creates; }

  // These members are initialised after the TForm constructor has returned. OnCreate must
  // therefore not run inside that constructor, or its count would be reset to 0 here.
  int okClicks = 0;
  int creates = 0;
  std::string typed;
};

// The heights add up to the client height: Panel1 gets what is left, 339 - 19 - 45 = 275. Eleven
// components are described, counting those nested in the panels and the menu. btFail starts
// hidden, and btOk is the default button, which Enter clicks.
const ResourceObject TTESTFORM = {
    "fmTest",
    "TTestForm",
    {{"Left", 200}, {"Top", 100}, {"ClientWidth", 392}, {"ClientHeight", 339}, {"Caption", "Egenskaper"},
     {"Font.Name", "MS Sans Serif"}, {"Font.Height", -11}, {"Menu", "MainMenu1"},
     {"OnCreate", Handler(&TTestForm::FormCreate)}},
    {
        {"StatusBar1", "TStatusBar", {{"Left", 0}, {"Top", 320}, {"Width", 392}, {"Height", 19}, {"SimplePanel", false}}, {}},
        {"Panel2", "TPanel", {{"Align", "alBottom"}, {"Height", 45}, {"BevelOuter", "bvNone"}},
         {
             {"btOk", "TButton",
              {{"Left", 88}, {"Top", 8}, {"Width", 97}, {"Height", 25}, {"Caption", "&OK"}, {"Default", true},
               {"ModalResult", 1}, {"TabOrder", 0}, {"OnClick", Handler(&TTestForm::btOkClick)}},
              {}},
             {"btCancel", "TButton",
              {{"Left", 200}, {"Top", 8}, {"Width", 91}, {"Height", 25}, {"Caption", "&Lukk"}, {"ModalResult", 2},
               {"TabOrder", 1}},
              {}},
         }},
        {"Panel1", "TPanel", {{"Align", "alClient"}, {"Caption", ""}},
         {
             {"Label1", "TLabel", {{"Left", 16}, {"Top", 112}, {"Caption", "K\xF8-st\xF8rrelse"}}, {}},
             {"eName", "TEdit",
              {{"Left", 120}, {"Top", 24}, {"Width", 225}, {"Height", 21}, {"TabOrder", 0},
               {"OnKeyPress", Handler(&TTestForm::eNameKeyPress)}},
              {}},
             {"btFail", "TButton",
              {{"Left", 256}, {"Top", 201}, {"Width", 89}, {"Height", 25}, {"Caption", "Stop service"},
               {"Visible", false}, {"TabOrder", 6}, {"OnClick", Handler(&TTestForm::btFailClick)}},
              {}},
         }},
        {"MainMenu1", "TMainMenu", {},
         {{"Program1", "TMenuItem", {{"Caption", "&Program"}},
           {{"Avslutt1", "TMenuItem", {{"Caption", "&Avslutt"}, {"OnClick", Handler(&TTestForm::Avslutt1Click)}}, {}}}}}},
    }};

TTestForm::TTestForm(TComponent* AOwner) : TForm(AOwner, TTESTFORM) {}

// Filled by Application->CreateForm and cleared after each test, so no test starts with the
// pointer of the one before.
TTestForm* fmTest = nullptr;

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override { vt::Begin(); }
  void TearDown() override {
    vt::End();
    fmTest = nullptr;
  }
};

}  // namespace

TEST_F(FormsTest, ResourceBuildsComponentsWithTheirGeometry) {
  Application->CreateForm(&fmTest);
  TTestForm* f = fmTest;
  EXPECT_EQ(f->Name.get(), "fmTest");
  // The form owns nested components too: the status bar, two panels, three buttons, a label, an
  // edit, the main menu and its two items make 11.
  EXPECT_EQ(f->ComponentCount.get(), 11);
  EXPECT_EQ(f->ClientWidth.get(), 392);
  EXPECT_EQ(f->ClientHeight.get(), 339);
  EXPECT_EQ(f->Left.get(), 200);
  EXPECT_EQ(f->Top.get(), 100);
  // Width and Height include the window's frame, so they must exceed the client size; the exact
  // amount depends on the window manager.
  EXPECT_GT(f->Width.get(), 392);
  EXPECT_GT(f->Height.get(), 339);
  EXPECT_EQ(f->Caption.get(), "Egenskaper");

  // Aligned: the status bar at the bottom, Panel2 above it, Panel1 filling the rest.
  EXPECT_EQ(f->StatusBar1->Top.get(), 320);
  EXPECT_EQ(f->StatusBar1->Width.get(), 392);
  EXPECT_EQ(f->Panel2->Top.get(), 320 - 45);
  EXPECT_EQ(f->Panel2->Width.get(), 392);
  EXPECT_EQ(f->Panel1->Top.get(), 0);
  EXPECT_EQ(f->Panel1->Height.get(), 275);

  // Places are within the parent.
  EXPECT_EQ(f->btOk->Parent.get(), f->Panel2);
  // The geometry is relative to Panel2, not to the form, so it equals the resource's numbers
  // although the panel itself sits at 275.
  EXPECT_EQ(f->btOk->Widget()->geometry(), QRect(88, 8, 97, 25));
  EXPECT_EQ(f->eName->Widget()->geometry(), QRect(120, 24, 225, 21));
  EXPECT_EQ(f->eName->Widget()->parentWidget(), f->Panel1->Widget());
  EXPECT_FALSE(f->btFail->Visible.get());
  EXPECT_TRUE(f->btOk->Default.get());

  // Windows-1252 captions reach the toolkit as the characters they are.
  EXPECT_EQ(static_cast<QLabel*>(f->Label1->Widget())->text(), QString::fromUtf8("K\u00F8-st\u00F8rrelse"));
  EXPECT_EQ(static_cast<QPushButton*>(f->btOk->Widget())->text(), QString("&OK"));
  EXPECT_EQ(f->creates, 1);
  EXPECT_EQ(Application->MainForm.get(), f);
}

TEST_F(FormsTest, ResizingTheFormRealignsItsPanels) {
  Application->CreateForm(&fmTest);
  // The bottom controls move and Panel1 takes the gain: 400 - 19 = 381 for the status bar, 381 -
  // 45 = 336 for Panel2, which is also Panel1's new height.
  fmTest->ClientHeight = 400;
  EXPECT_EQ(fmTest->StatusBar1->Top.get(), 381);
  EXPECT_EQ(fmTest->Panel2->Top.get(), 336);
  EXPECT_EQ(fmTest->Panel1->Height.get(), 336);
  fmTest->ClientWidth = 500;
  EXPECT_EQ(fmTest->Panel1->Width.get(), 500);
}

TEST_F(FormsTest, ResourceErrorsAreReported) {
  // Three mistakes must each throw while the form is built: a misspelt property, an unknown class,
  // and a string where a number is expected.
  const ResourceObject bad = {"f", "TForm", {}, {{"x", "TButton", {{"Lefft", 3}}, {}}}};
  EXPECT_THROW(TForm(nullptr, bad), Exception);
  const ResourceObject unknown = {"f", "TForm", {}, {{"x", "TNoSuchThing", {}, {}}}};
  EXPECT_THROW(TForm(nullptr, unknown), Exception);
  const ResourceObject wrongType = {"f", "TForm", {{"Left", "ten"}}, {}};
  EXPECT_THROW(TForm(nullptr, wrongType), Exception);
}

TEST_F(FormsTest, ShowModalRunsTheScriptInsideTheModalForm) {
  auto* dlg = new TTestForm(Application);
  int seen = -1;
  // The script is stored here and runs inside ShowModal, once the form is visible. Clicking btOk
  // runs its OnClick and then ends the modal loop with the button's ModalResult, 1, which is mrOk.
  vt::WhenModal([&](TForm& f) {
    EXPECT_EQ(&f, dlg);
    EXPECT_TRUE(f.Widget()->isVisible());
    seen = vt::ModalCount();
    dlg->eName->Text = "LockManager1";
    vt::Click(dlg->btOk);
  });
  EXPECT_EQ(dlg->ShowModal(), mrOk);
  // seen started at -1, so 1 shows both that the script ran and that exactly one modal form was
  // open at that time.
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(dlg->okClicks, 1);
  EXPECT_EQ(dlg->eName->Text.get(), "LockManager1");
  EXPECT_FALSE(dlg->Widget()->isVisible());
  EXPECT_EQ(dlg->creates, 1);  // OnCreate ran once, when first shown
  delete dlg;
}

TEST_F(FormsTest, ShowModalEndsWithCancelOnCancelButtonOrWhenLeftOpen) {
  TTestForm dlg(nullptr);
  vt::WhenModal([&](TForm&) { vt::Click(dlg.btCancel); });
  EXPECT_EQ(dlg.ShowModal(), mrCancel);
  // A script that does nothing leaves the form open; the modal run is then ended with mrCancel
  // instead of waiting for a user.
  vt::WhenModal([](TForm&) {});
  EXPECT_EQ(dlg.ShowModal(), mrCancel);
  vt::WhenModal([&](TForm&) { vt::PressEnter(&dlg); });  // Enter clicks the default button
  EXPECT_EQ(dlg.ShowModal(), mrOk);
  // The same form was shown three times, but only the last run reached btOk, so the count is 1.
  EXPECT_EQ(dlg.okClicks, 1);
}

TEST_F(FormsTest, MessageBoxesAreAnsweredInTurnAndRecorded) {
  vt::AnswerMessageBox(IDYES);
  vt::AnswerMessageBox(IDNO);
  EXPECT_EQ(Application->MessageBox("Slette?", "Slette?", MB_YESNO), IDYES);
  EXPECT_EQ(Application->MessageBox("Vil du?", "Advarsel", MB_YESNO | MB_ICONEXCLAMATION), IDNO);
  // Without a queued answer, a box with only OK returns IDOK and a Yes/No box returns IDNO, so
  // nothing is confirmed by accident.
  EXPECT_EQ(Application->MessageBox("Ferdig", "Fullf\xF8rt", MB_OK), IDOK);             // unanswered
  EXPECT_EQ(Application->MessageBox("Igjen?", "x", MB_YESNO | MB_ICONQUESTION), IDNO);  // unanswered
  const auto& calls = vt::MessageBoxCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].text, "Vil du?");
  EXPECT_EQ(calls[1].caption, "Advarsel");
  // 0x34 is MB_YESNO, 0x04, with MB_ICONEXCLAMATION, 0x30; the 0x24 below has MB_ICONQUESTION,
  // 0x20, instead.
  EXPECT_EQ(calls[1].flags, 0x34);
  EXPECT_EQ(calls[2].caption, "Fullf\xF8rt");
  EXPECT_EQ(calls[3].flags, 0x24);
}

TEST_F(FormsTest, ExceptionFromAHandlerIsShownAndTheProgramGoesOn) {
  Application->CreateForm(&fmTest);
  // The title becomes the caption of the box that shows the exception.
  Application->Title = "Lockconsole";
  // The resource hides btFail, so it is made visible before it is clicked.
  fmTest->btFail->Visible = true;
  vt::Click(fmTest->btFail);
  // This click shows that the failure in the handler before it did not stop later events.
  vt::Click(fmTest->btOk);
  ASSERT_EQ(vt::MessageBoxCalls().size(), 1u);
  EXPECT_EQ(vt::MessageBoxCalls()[0].text, "'21a' is not a valid integer value");
  EXPECT_EQ(vt::MessageBoxCalls()[0].caption, "Lockconsole");
  EXPECT_EQ(vt::MessageBoxCalls()[0].flags, MB_OK | MB_ICONERROR);
  EXPECT_EQ(fmTest->okClicks, 1);
}

TEST_F(FormsTest, DisabledButtonsDoNotClick) {
  Application->CreateForm(&fmTest);
  fmTest->btOk->Enabled = false;
  EXPECT_FALSE(fmTest->btOk->Enabled.get());
  vt::Click(fmTest->btOk);
  EXPECT_EQ(fmTest->okClicks, 0);
  fmTest->btOk->Enabled = true;
  vt::Click(fmTest->btOk);
  EXPECT_EQ(fmTest->okClicks, 1);
}

TEST_F(FormsTest, KeyPressHandlerSeesWindows1252BytesAndMaySwallowOrReplaceThem) {
  Application->CreateForm(&fmTest);
  // The literal is split after \xE5 because a hex escape takes every hex digit that follows, and
  // the c would be read as part of it.
  vt::TypeText(fmTest->eName, "a b\xE5" "cq\xF8");
  EXPECT_EQ(fmTest->typed, "a b\xE5" "cq\xF8");
  // The space and \xE5 were swallowed, q became Q and \xF8 passed unchanged, so seven typed
  // characters leave five in the edit.
  EXPECT_EQ(fmTest->eName->Text.get(), "abcQ\xF8");
  vt::TypeChar(fmTest->eName, 8);  // backspace passes and works
  EXPECT_EQ(fmTest->typed.back(), '\b');
  EXPECT_EQ(fmTest->eName->Text.get(), "abcQ");
}

TEST_F(FormsTest, RunShowsTheMainFormAndEndsAfterTerminate) {
  Application->CreateForm(&fmTest);
  // The request must survive until Run starts; if Run cleared it, the loop would wait for an end
  // that nobody asks for again.
  Application->Terminate();  // asked for before the loop runs
  Application->Run();
  EXPECT_TRUE(Application->Terminated.get());
  EXPECT_EQ(fmTest->creates, 1);
}

TEST_F(FormsTest, ClosingTheMainFormFromItsMenuEndsTheLoop) {
  Application->CreateForm(&fmTest);
  bool visibleInLoop = false;
  // The script runs inside Run, so visibility is noted there; after the loop the form is already
  // closed.
  vt::WhenRun([&] {
    visibleInLoop = fmTest->Widget()->isVisible();
    auto* bar = fmTest->Widget()->findChild<QMenuBar*>();
    // ASSERT_NE returns from this lambda only, not from the test, so a missing menu bar would also
    // skip the menu choice below.
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->actions().size(), 1);
    // Choosing the item runs Avslutt1Click, which calls Close; closing the main form is what
    // terminates the application.
    vt::ChooseItem(fmTest->Avslutt1);
  });
  Application->Run();
  EXPECT_TRUE(visibleInLoop);
  EXPECT_TRUE(Application->Terminated.get());
  EXPECT_FALSE(fmTest->Widget()->isVisible());
  // The menu bar takes no room from the client area.
  EXPECT_EQ(fmTest->ClientHeight.get(), 339);
}

TEST_F(FormsTest, FailingConstructorClearsTheFormVariable) {
  // The TForm part is complete when the body throws, so C++ destroys that part while the exception
  // leaves. CreateForm must pass the exception on, with neither the variable nor MainForm pointing
  // at the dead form.
  struct TBroken : TForm {
    explicit TBroken(TComponent* o) : TForm(o, TTESTFORM) { throw EConvertError("'x' is not a valid integer value"); }
  };
  int placeholder = 0;  // a stale value the failed creation must clear
  TBroken* fm = reinterpret_cast<TBroken*>(&placeholder);
  EXPECT_THROW(Application->CreateForm(&fm), EConvertError);
  EXPECT_EQ(fm, nullptr);
  EXPECT_EQ(Application->MainForm.get(), nullptr);
}

TEST_F(FormsTest, OwnerDestroysOwnedComponents) {
  auto* owner = new TComponent(nullptr);
  auto* list = new TListBox(owner);
  auto* item = new TMenuItem(owner);
  (void)list;
  (void)item;
  EXPECT_EQ(owner->ComponentCount.get(), 2);
  // A component deleted on its own must leave its owner's list, or the owner would delete it a
  // second time below.
  delete list;
  EXPECT_EQ(owner->ComponentCount.get(), 1);
  delete owner;  // takes the menu item with it
}

TEST_F(FormsTest, AModalFormPartlyOffTheScreenMovesTheLeastDistanceInside) {
  TTestForm dlg(nullptr);
  const QRect a = QGuiApplication::primaryScreen()->availableGeometry();
  const int w = dlg.Width, h = dlg.Height;
  struct Case {
    int left, top;
    int expectLeft, expectTop;
  };
  // QRect's right() and bottom() are the last pixels inside, so + 1 gives the edge. With an area
  // from 0 to 999 and a width of 400, the rightmost place is 999 + 1 - 400 = 600. Each axis is
  // corrected by itself: the third case moves up but keeps its left.
  const Case cases[] = {
      {a.left() + 10, a.top() + 20, a.left() + 10, a.top() + 20},                    // inside: where it was put
      {a.right() + 1 - w, a.bottom() + 1 - h, a.right() + 1 - w, a.bottom() + 1 - h},  // just fits
      {a.left() + 30, a.bottom() - h / 2, a.left() + 30, a.bottom() + 1 - h},        // below the bottom edge
      {a.right() - w / 3, a.bottom() - 10, a.right() + 1 - w, a.bottom() + 1 - h},   // off the bottom-right corner
      {a.left() - 25, a.top() - 5, a.left(), a.top()},                               // above and left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top));
    // One form serves all the cases, so its bounds are set again before each run, with the size
    // unchanged.
    dlg.SetBounds(c.left, c.top, w, h);
    int shownLeft = 0, shownTop = 0;
    // The position is read while the form is shown, since the correction happens on the way into
    // the modal run. The script closes nothing, so ShowModal then cancels by itself.
    vt::WhenModal([&](TForm& f) {
      shownLeft = f.Left;
      shownTop = f.Top;
    });
    dlg.ShowModal();
    EXPECT_EQ(shownLeft, c.expectLeft);
    EXPECT_EQ(shownTop, c.expectTop);
  }
}

TEST_F(FormsTest, AScreenCentredModalFormLargerThanTheAreaShowsItsTopLeftCorner) {
  TTestForm dlg(nullptr);
  const QRect a = QGuiApplication::primaryScreen()->availableGeometry();
  dlg.Position = poScreenCenter;
  // Centring alone would put the corner outside the area, at (width - (width + 100)) / 2 = -50
  // across and -30 down. The top-left corner must win, so that the caption stays within reach.
  dlg.SetBounds(0, 0, a.width() + 100, a.height() + 60);
  int shownLeft = -1, shownTop = -1;
  vt::WhenModal([&](TForm& f) {
    shownLeft = f.Left;
    shownTop = f.Top;
  });
  dlg.ShowModal();
  EXPECT_EQ(shownLeft, a.left());
  EXPECT_EQ(shownTop, a.top());
}
