/*
 * Checks how a list box handles mouse messages, keys and changes to its lines, both as plain
 * TListBox and as a subclass that takes two messages for itself. The fixture builds a form with a
 * panel and a popup menu, and MakeList puts a filled list of the wanted class into the panel and
 * shows the form. Simulated clicks and keys then go to the list, and the tests read the selection,
 * the recorded messages and the menu item chosen.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QListWidget>

#include "vcl.h"
#include "vcl/testing.h"

namespace vt = vcl::testing;

namespace {

// Takes the two mouse messages over, as the console's list of lock managers does.
class TTakeOver : public TListBox {
 public:
  explicit TTakeOver(TComponent* AOwner) : TListBox(AOwner) {}
  // Returning without the inherited call keeps OnDblClick from running; other messages go on to
  // TListBox unchanged.
  void Dispatch(void* Message) override {
    auto* m = static_cast<TMessage*>(Message);
    if (m->Msg == WM_LBUTTONDBLCLK || m->Msg == WM_RBUTTONUP) {
      seen.push_back(*m);
      // Read at once, because the test needs the selection as it was when the message came, not as
      // it is afterwards.
      selectionWhenSeen.push_back(ItemIndex);
      m->Result = 0;
      return;
    }
    TListBox::Dispatch(Message);
  }
  std::vector<TMessage> seen;
  std::vector<int> selectionWhenSeen;
};

const ResourceObject TLISTFORM = {"fmList", "TForm", {{"ClientWidth", 300}, {"ClientHeight", 200}},
                                  {{"Panel1", "TPanel", {{"Align", "alClient"}}, {}},
                                   {"PopUp", "TPopupMenu", {},
                                    {{"puSlett", "TMenuItem", {{"Caption", "Slett"}}, {}},
                                     {"N1", "TMenuItem", {{"Caption", "-"}}, {}},
                                     {"puEgensk", "TMenuItem", {{"Caption", "Egenskaper"}}, {}}}}}};

class ListBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vt::Begin();
    // The form is made after Begin and deleted before End, so that it lives wholly within the test
    // session. Lists made by MakeList have the form as owner and go with it.
    form = new TForm(nullptr, TLISTFORM);
    panel = form->Field<TPanel>("Panel1");
  }
  void TearDown() override {
    delete form;
    vt::End();
  }
  // L must be a TListBox or derived from it, with a constructor taking the owner. The three lines
  // get indexes 0 to 2, which the tests count on.
  template <class L>
  L* MakeList() {
    auto* l = new L(form);
    l->Parent = panel;
    l->Align = alClient;
    l->Items->Add("LockManager  (0)");
    l->Items->Add("LockManager1  (2153)");
    l->Items->Add("LockManager2  (2154)");
    form->Show();
    return l;
  }
  TForm* form = nullptr;
  TPanel* panel = nullptr;
};

}  // namespace

TEST_F(ListBoxTest, DerivedDispatchTakesTheDoubleClickBeforeTheInheritedHandling) {
  auto* list = MakeList<TTakeOver>();
  int inherited = 0;
  list->OnDblClick = [&](TObject*) { ++inherited; };
  vt::DoubleClick(list, 1);
  ASSERT_EQ(list->seen.size(), 1u);
  EXPECT_EQ(list->seen[0].Msg, 0x203u);
  // The item's rectangle is relative to the list's viewport, the same origin that the message
  // position uses.
  QRect r = static_cast<QListWidget*>(list->Widget())->visualItemRect(static_cast<QListWidget*>(list->Widget())->item(1));
  EXPECT_EQ(LParamX(list->seen[0].LParam), r.center().x());
  EXPECT_EQ(LParamY(list->seen[0].LParam), r.center().y());
  EXPECT_EQ(list->selectionWhenSeen[0], 1);  // the first click has selected the entry
  EXPECT_EQ(inherited, 0);
}

TEST_F(ListBoxTest, RightButtonReleaseCarriesTheClientPositionAndKeepsTheSelection) {
  auto* list = MakeList<TTakeOver>();
  list->ItemIndex = 2;
  vt::RightClick(list, 5, 7);
  ASSERT_EQ(list->seen.size(), 1u);
  EXPECT_EQ(list->seen[0].Msg, 0x205u);
  EXPECT_EQ(list->seen[0].LParam, 5 | (7 << 16));
  EXPECT_EQ(list->ItemIndex.get(), 2);

  // A popup placed from that position opens where the pointer is on the screen.
  auto* popup = form->Field<TPopupMenu>("PopUp");
  TPoint p = list->ClientToScreen({LParamX(list->seen[0].LParam), LParamY(list->seen[0].LParam)});
  QPoint g = list->ClientWidget()->mapToGlobal(QPoint(5, 7));
  EXPECT_EQ(p.x, g.x());
  EXPECT_EQ(p.y, g.y());
  TMenuItem* chosen = nullptr;
  form->Field<TMenuItem>("puEgensk")->OnClick = [&](TObject* s) { chosen = static_cast<TMenuItem*>(s); };
  // Item 2 is puEgensk, since the separator counts as item 1. The choice is registered before
  // Popup because it is made while the menu is up.
  vt::WhenPopup([&](TPopupMenu& m, int, int) { vt::ChooseItem(m.Items->GetItem(2)); });
  popup->Popup(p.x, p.y);
  ASSERT_EQ(vt::PopupCalls().size(), 1u);
  EXPECT_EQ(vt::PopupCalls()[0].x, p.x);
  EXPECT_EQ(chosen, form->Field<TMenuItem>("puEgensk"));
  EXPECT_TRUE(popup->Items->GetItem(1)->IsLine());
}

TEST_F(ListBoxTest, PlainListBoxHandsTheDoubleClickToItsOwnHandling) {
  auto* list = MakeList<TListBox>();
  int inherited = 0;
  list->OnDblClick = [&](TObject*) { ++inherited; };
  vt::DoubleClick(list, 0);
  EXPECT_EQ(inherited, 1);
  EXPECT_EQ(list->ItemIndex.get(), 0);
  vt::RightClick(list, 3, 3);  // nothing of its own
  EXPECT_EQ(list->ItemIndex.get(), 0);
}

TEST_F(ListBoxTest, ItemsAndSelectionFollowTheListOrder) {
  auto* list = MakeList<TListBox>();
  EXPECT_EQ(list->ItemIndex.get(), -1);
  list->Items->Add("Aaa");  // not sorted: appended last
  EXPECT_EQ(list->Items->Get(3), "Aaa");
  list->ItemIndex = 3;
  // Four lines become three, so the valid indexes are now 0 to 2 and Delete(3) below must raise.
  list->Items->Delete(0);
  list->ItemIndex = -1;
  EXPECT_EQ(list->ItemIndex.get(), -1);
  EXPECT_EQ(list->Items->Count.get(), 3);
  EXPECT_THROW(list->Items->Delete(3), EListError);
  vt::DoubleClick(list, -1);  // below the entries: nothing gets selected
  EXPECT_EQ(list->ItemIndex.get(), -1);
}

TEST_F(ListBoxTest, MovingKeysInAListWithNoSelectionSelectAnEntry) {
  enum Start { kFresh, kClearedWithFocus, kSelected1 };  // fresh: the caret on the first entry, none selected
  struct Case {
    int key;
    Start start;
    int selected;
  };
  const Case cases[] = {
      {Qt::Key_Down, kFresh, 1},           {Qt::Key_Up, kFresh, 0},           {Qt::Key_Home, kFresh, 0},
      {Qt::Key_End, kFresh, 2},            {Qt::Key_Space, kFresh, 0},        {Qt::Key_Down, kClearedWithFocus, 0},
      {Qt::Key_Up, kClearedWithFocus, 0},  {Qt::Key_Home, kClearedWithFocus, 0}, {Qt::Key_End, kClearedWithFocus, 2},
      {Qt::Key_Space, kClearedWithFocus, 0}, {Qt::Key_Down, kSelected1, 2},   {Qt::Key_Up, kSelected1, 0},
  };
  // Each case gets a new list, deleted at the end, so that no caret or selection carries over to
  // the next key.
  for (const Case& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key).toString().toStdString() + " start " + std::to_string(c.start));
    auto* list = MakeList<TListBox>();
    QApplication::processEvents();
    list->SetFocus();
    // Selecting and then clearing is not the same as never having selected: Down now gives entry
    // 0, whereas in a fresh list it moves on from the caret at entry 0 and gives 1.
    if (c.start == kClearedWithFocus) {
      list->ItemIndex = 1;
      list->ItemIndex = -1;
    } else if (c.start == kSelected1) {
      list->ItemIndex = 1;
    }
    vt::PressKey(form, c.key);
    EXPECT_EQ(list->ItemIndex.get(), c.selected);
    delete list;
  }
}
