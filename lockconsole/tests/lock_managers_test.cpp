#include <gtest/gtest.h>

#include "console_fixture.h"
#include "main_form.h"
#include "props_form.h"
#include "registry_store.h"

namespace {

using namespace console_test;

const char kScmFailedNo[] = "Service Control Manager kunne ikke \xE5pnes";
const char kScmFailedEn[] = "Error while opening Service Control Manager.";

class LockManagersTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    Application->Initialize();
    Application->CreateForm(&fmMain);
    fmMain->Show();
    list = fmMain->Managers;
  }
  void TearDown() override {
    for (int i = 0; i < list->Data->Count; ++i) services.push_back(At(i)->GetServiceName());
    ConsoleTest::TearDown();
  }
  TLockManager* At(int i) const { return static_cast<TLockManager*>(list->Data->Get(i)); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (int i = 0; i < list->Items->Count; ++i) out.push_back(list->Items->Get(i));
    return out;
  }
  void Add(const std::string& name, const std::string& socket = "0") {
    TLockManager lm(name, "C:\\" + name, socket, 400, 512, 32);
    list->Add(&lm);
  }
  TLockManagers* list = nullptr;
};

TEST_F(LockManagersTest, AddRegistersWritesStartsAndLists) {
  EXPECT_FALSE(fmMain->btEgensk->Enabled);
  Add("LockManager");
  EXPECT_EQ(Lines(), std::vector<std::string>{"LockManager  (0)"});
  ASSERT_EQ(list->Data->Count, 1);
  EXPECT_EQ(At(0)->InstallPath, "C:\\LockManager");
  EXPECT_TRUE(At(0)->ServiceInstalled);
  EXPECT_TRUE(At(0)->ServiceActive);  // requested, although the folder holds no lockhost
  EXPECT_TRUE(ServiceRecord("Zelta Embedded (LockManager)"));
  EXPECT_TRUE(KeyExists(KeyPath("LockManager")));
  EXPECT_TRUE(fmMain->btEgensk->Enabled);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(LockManagersTest, AddWithoutTheServiceManagerShowsThreeMessagesAndStillLists) {
  DenyServiceManager(true);
  Add("LockManager1", "2153");
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& b : Boxes()) seen.emplace_back(b.text, b.caption);
  std::vector<std::pair<std::string, std::string>> expected = {
      {kScmFailedNo, "Feil"}, {kScmFailedEn, "Hei"}, {kScmFailedNo, "Feil"}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Lines(), std::vector<std::string>{"LockManager1  (2153)"});
  EXPECT_TRUE(At(0)->ServiceInstalled);
  EXPECT_TRUE(At(0)->ServiceActive);
  EXPECT_TRUE(KeyExists(KeyPath("LockManager1:2153")));
}

TEST_F(LockManagersTest, ARunningServiceIsListedWithoutRewritingItsKey) {
  std::string n = "LockManager:" + std::to_string(FreePort());
  TLockManager lm("LockManager", "C:\\LockManager", n.substr(n.find(':') + 1), 40, 50, 10);
  InstallFileSet(lm.InstallPath);
  services.push_back(lm.GetServiceName());
  list->Add(&lm);  // registers, writes and starts
  ASSERT_TRUE(WaitForState(lm.GetServiceName(), SERVICE_RUNNING));
  ASSERT_EQ(list->ServiceRunning(lm.GetServiceName()), 2);
  SetRaw(KeyPath(n), "MAXUSERS", REG_DWORD, Dword(99));
  list->Add(&lm);  // a second entry for the same service
  EXPECT_EQ(Lines().size(), 2u);
  EXPECT_TRUE(At(1)->ServiceInstalled && At(1)->ServiceActive);
  EXPECT_EQ(Values(KeyPath(n))[3], (RawValue{"MAXUSERS", REG_DWORD, Dword(99)}));
}

TEST_F(LockManagersTest, AnUnconvertibleSocketLeavesAddBeforeAnything) {
  TLockManager lm("LockManager", "C:\\LockManager", "21a", 1, 2, 3);
  EXPECT_THROW(list->Add(&lm), EConvertError);
  EXPECT_EQ(list->Items->Count, 0);
  EXPECT_EQ(list->Data->Count, 0);
  EXPECT_FALSE(KeyExists(kServicesPath));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(LockManagersTest, DeleteAsksAndKeepsTheSelectionRule) {
  Add("A");
  Add("B");
  Add("C");
  list->ItemIndex = 0;
  vt::AnswerMessageBox(IDYES);
  fmMain->btDeleteClick(nullptr);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, "\xD8nsker du \xE5 slette A  (0)?");
  EXPECT_EQ(Boxes()[0].caption, "Slette?");
  EXPECT_EQ(Boxes()[0].flags, MB_YESNO);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"B  (0)", "C  (0)"}));
  EXPECT_EQ(list->ItemIndex, -1);
  EXPECT_FALSE(ServiceRecord("Zelta Embedded (A)"));
  EXPECT_FALSE(KeyExists(KeyPath("A")));

  list->ItemIndex = 1;
  vt::AnswerMessageBox(IDYES);
  fmMain->puSlettClick(nullptr);
  EXPECT_EQ(Lines(), std::vector<std::string>{"B  (0)"});
  EXPECT_EQ(list->ItemIndex, 0);
  EXPECT_EQ(At(0)->ManagerName, "B");
  EXPECT_TRUE(fmMain->btEgensk->Enabled);

  vt::AnswerMessageBox(IDNO);
  fmMain->btDeleteClick(nullptr);
  EXPECT_EQ(Lines(), std::vector<std::string>{"B  (0)"});
  EXPECT_TRUE(ServiceRecord("Zelta Embedded (B)"));
  EXPECT_TRUE(KeyExists(KeyPath("B")));

  vt::AnswerMessageBox(IDYES);
  fmMain->btDeleteClick(nullptr);
  EXPECT_EQ(list->Items->Count, 0);
  EXPECT_FALSE(fmMain->btEgensk->Enabled);
}

TEST_F(LockManagersTest, DeleteWithNoSelectionAsksNothing) {
  Add("A");
  list->ItemIndex = -1;
  fmMain->btDeleteClick(nullptr);
  fmMain->puSlettClick(nullptr);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(list->Items->Count, 1);
  EXPECT_TRUE(fmMain->btEgensk->Enabled);
  list->Delete(5);
  EXPECT_EQ(list->Items->Count, 1);
}

TEST_F(LockManagersTest, TwoEntriesOfOneServiceAndTheServiceGone) {
  Add("A");
  Add("A");
  list->ItemIndex = 1;
  vt::AnswerMessageBox(IDYES);
  list->Delete(1);
  EXPECT_EQ(Lines(), std::vector<std::string>{"A  (0)"});
  EXPECT_FALSE(KeyExists(KeyPath("A")));
  vt::AnswerMessageBox(IDYES);
  list->Delete(0);  // its service is gone: nothing more happens
  EXPECT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Lines(), std::vector<std::string>{"A  (0)"});
}

TEST_F(LockManagersTest, DeleteWithoutTheServiceManagerRemovesKeyAndEntry) {
  Add("A");
  DenyServiceManager(true);
  vt::AnswerMessageBox(IDYES);
  list->Delete(0);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[1].text, kScmFailedEn);
  EXPECT_EQ(list->Items->Count, 0);
  EXPECT_FALSE(KeyExists(KeyPath("A")));
  DenyServiceManager(false);
  EXPECT_TRUE(ServiceRecord("Zelta Embedded (A)"));  // the service stays registered
}

TEST_F(LockManagersTest, GetCurrentIsTheSelectedRecord) {
  EXPECT_EQ(list->GetCurrent(), nullptr);
  Add("A");
  Add("B");
  EXPECT_EQ(list->GetCurrent(), nullptr);
  list->ItemIndex = 1;
  EXPECT_EQ(list->GetCurrent(), At(1));
}

TEST_F(LockManagersTest, EditFillsPlacesAndCopiesBack) {
  fmMain->SetBounds(100, 50, 500, 300);
  TLockManager lm("Name", "C:\\Folder", "2160", 1, -2, 3);
  lm.SetServiceActive(true);
  bool checked = false;
  vt::WhenModal([&](TForm& form) {
    auto& p = dynamic_cast<TfmProps&>(form);
    EXPECT_EQ(p.eName->Text.get(), "Name");
    EXPECT_EQ(p.ePath->Text.get(), "C:\\Folder");
    EXPECT_EQ(p.eSocket->Text.get(), "2160");
    EXPECT_EQ(p.eMaxFiles->Text.get(), "1");
    EXPECT_EQ(p.eMaxQueues->Text.get(), "-2");
    EXPECT_EQ(p.eMaxUsers->Text.get(), "3");
    EXPECT_TRUE(p.cbActive->Checked);
    EXPECT_FALSE(p.cbInstalled->Checked);
    // The client area 392 x 339 in the frame the library reckons before a window manager has
    // framed a window (8 x 34): 400 x 373, a fifth of that height below the main window's top
    // and centred over its 500 pixels.
    EXPECT_EQ(p.Top, 124);
    EXPECT_EQ(p.Left, 150);
    EXPECT_EQ(p.StartDir, fmMain->StartDir);
    EXPECT_EQ(p.ServiceName, "");
    EXPECT_TRUE(p.eName->Enabled && p.btOk->Enabled && p.btBrowse->Enabled);
    EXPECT_FALSE(p.btStart->Visible || p.btStop->Visible || p.cbActive->Visible || p.lbActive->Visible);
    p.eName->Text = "Other";
    p.ePath->Text = "C:\\x";  // too short to install into: the dialog cancels
    p.eMaxUsers->Text = "0x10";
    p.eSocket->Text = "junk";
    p.ModalResult = mrOk;
    checked = true;
  });
  EXPECT_TRUE(list->Edit(&lm, true));
  EXPECT_TRUE(checked);
  EXPECT_EQ(lm.ManagerName, "Other");
  EXPECT_EQ(lm.InstallPath, "C:\\x");
  EXPECT_EQ(lm.UserLimit, 16);
  EXPECT_EQ(lm.QueueLimit, -2);
  EXPECT_EQ(lm.SocketText, "junk");  // nothing checks it here
}

TEST_F(LockManagersTest, TheReadOnlyViewShowsTheServiceAndCannotBeConfirmed) {
  Add("A");
  list->ItemIndex = 0;
  vt::WhenModal([&](TForm& form) {
    auto& p = dynamic_cast<TfmProps&>(form);
    for (TControl* c : std::initializer_list<TControl*>{p.eName, p.ePath, p.eMaxFiles, p.eMaxQueues, p.eMaxUsers,
                                                        p.eSocket, p.btOk, p.btBrowse})
      EXPECT_FALSE(c->Enabled) << c->Name.get();
    for (TControl* c : std::initializer_list<TControl*>{p.cbInstalled, p.cbActive, p.lbInstalled, p.lbActive,
                                                        p.btStop, p.btStart})
      EXPECT_TRUE(c->Visible) << c->Name.get();
    EXPECT_TRUE(p.cbInstalled->Checked && p.cbActive->Checked);
    EXPECT_EQ(p.ServiceName, "Zelta Embedded (A)");
    vt::PressEnter(&p);  // the default button is disabled
    EXPECT_TRUE(p.InModal());
  });
  fmMain->btEgenskClick(nullptr);
  EXPECT_EQ(vt::ModalCount(), 1);
  EXPECT_EQ(At(0)->ManagerName, "A");
}

TEST_F(LockManagersTest, AnEmptyNumberFieldRaisesAndNothingIsAdded) {
  vt::WhenModal([](TForm& form) {
    auto& p = dynamic_cast<TfmProps&>(form);
    p.eMaxFiles->Text = "";
    p.ModalResult = mrOk;
  });
  vt::Click(fmMain->btAdd);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, "'' is not a valid integer value");
  EXPECT_EQ(list->Items->Count, 0);
  EXPECT_FALSE(KeyExists(kServicesPath));
}

TEST_F(LockManagersTest, DoubleClickAndRightReleaseReachTheListsOwnHandlers) {
  Add("A");
  Add("B");
  int inherited = 0;
  list->TControl::OnDblClick = [&](TObject*) { ++inherited; };
  // Nothing selected: a double click below the entries, a right release anywhere.
  vt::DoubleClick(list, -1);
  vt::RightClick(list, 5, 6);
  EXPECT_EQ(vt::ModalCount(), 0);
  EXPECT_TRUE(vt::PopupCalls().empty());

  std::string shown;
  vt::WhenModal([&](TForm& form) { shown = dynamic_cast<TfmProps&>(form).eName->Text.get(); });
  vt::DoubleClick(list, 1);
  EXPECT_EQ(vt::ModalCount(), 1);
  EXPECT_EQ(shown, "B");
  EXPECT_EQ(inherited, 0);

  TPoint expected = list->ClientToScreen({7, 3});
  vt::RightClick(list, 7, 3);  // over entry 0: the selection stays on 1
  ASSERT_EQ(vt::PopupCalls().size(), 1u);
  EXPECT_EQ(vt::PopupCalls()[0].menu, fmMain->PopUp);
  EXPECT_EQ(vt::PopupCalls()[0].x, expected.x);
  EXPECT_EQ(vt::PopupCalls()[0].y, expected.y);
  EXPECT_EQ(list->ItemIndex, 1);
}

TEST_F(LockManagersTest, WindowsMessagesCarryTheClientPositionInLParam) {
  Add("A");
  list->ItemIndex = 0;
  TPoint expected = list->ClientToScreen({300, 2});
  list->Perform(WM_RBUTTONUP, 0, MakeLParam(300, 2));
  ASSERT_EQ(vt::PopupCalls().size(), 1u);
  EXPECT_EQ(vt::PopupCalls()[0].x, expected.x);
  EXPECT_EQ(vt::PopupCalls()[0].y, expected.y);
  list->Perform(WM_LBUTTONDBLCLK, MK_LBUTTON, MakeLParam(1, 1));
  EXPECT_EQ(vt::ModalCount(), 1);
}

}  // namespace
