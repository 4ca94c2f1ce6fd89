/*
 * Runs the whole console program and checks the main window, its list of lock managers and the
 * startup switch. Most tests write registry keys first, then call RunProgram with arguments and a
 * callback that works on fmMain while the program runs; the list, keys and services are checked
 * afterwards. The keys present at start decide what follows: they fill the list, their count feeds
 * the proposed settings, and the switch acts only when there are none. A load that fails leaves
 * fmMain null.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "console_fixture.h"
#include "main_form.h"
#include "program.h"
#include "props_form.h"

#include <QIcon>
#include <QWidget>

namespace {

using namespace console_test;
namespace fs = std::filesystem;

class MainFormTest : public ConsoleTest {
 protected:
  void TearDown() override {
    // Service names the tests of this class can leave behind. They must be in services before the
    // base TearDown runs, so a test that lists a lock manager under another name needs that name
    // added here.
    for (const char* n : {"LockManager", "LockManager1", "LockManager1:2153", "LockManager2:2154", "A"})
      services.push_back(std::string("Zelta Embedded (") + n + ")");
    ConsoleTest::TearDown();
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (int i = 0; i < fmMain->Managers->Items->Count; ++i) out.push_back(fmMain->Managers->Items->Get(i));
    return out;
  }
};

TEST_F(MainFormTest, TheWindowAsItsResourceDescribesIt) {
  RunProgram({}, [] {
    EXPECT_EQ(fmMain->Caption.get(), "LockManager for Haldra (Zelta 8)");
    EXPECT_EQ(fmMain->ClientWidth, 488);
    EXPECT_EQ(fmMain->ClientHeight, 228);
    EXPECT_EQ(fmMain->Position, poScreenCenter);
    EXPECT_EQ(fmMain->Menu.get(), fmMain->MainMenu1);
    EXPECT_EQ(Application->Title.get(), "Lockconsole");
    QList<QSize> icons = fmMain->Widget()->windowIcon().availableSizes();
    EXPECT_TRUE(icons.contains(QSize(32, 32)) && icons.contains(QSize(16, 16)));
    const Geometry controls[] = {
        {"Panel3", 0, 0, 488, 73, "", -1},
        {"Image2", 3, 3, 169, 70, "", -1},
        {"Image1", 277, 4, 211, 70, "", -1},
        {"StatusBar1", 0, 209, 488, 19, "", -1},
        {"Panel2", 261, 73, 227, 136, "", -1},
        {"Panel1", 0, 73, 261, 136, "", -1},
        {"btAdd", 14, 7, 211, 25, "&Legg til", 0},
        {"btEgensk", 14, 37, 211, 25, "&Egenskaper", 3},
        {"btDelete", 14, 69, 211, 25, "&Slett", 1},
        {"btClose", 14, 103, 211, 25, "&Avslutt", 2},
    };
    for (const Geometry& g : controls) ExpectGeometry(fmMain, g);
    EXPECT_EQ(fmMain->Managers->Parent.get(), fmMain->Panel1);
    EXPECT_EQ(fmMain->Managers->Align, alClient);
    EXPECT_EQ(fmMain->Managers->Width, 261);
    // No key was written, so the list is empty and this button is off; with entries loaded, the
    // add test below finds it on.
    EXPECT_FALSE(fmMain->btEgensk->Enabled);
    EXPECT_EQ(fmMain->btAdd->Parent.get(), fmMain->Panel2);
    EXPECT_EQ(fmMain->Image2->Parent.get(), fmMain->Panel3);

    TGraphic* jpeg = fmMain->Image2->Picture->Graphic;
    TGraphic* bitmap = fmMain->Image1->Picture->Graphic;
    // A missing or different graphic casts to null, and ASSERT then leaves the callback before the
    // sizes are read. The box check after RunProgram still runs.
    ASSERT_TRUE(dynamic_cast<TJPEGImage*>(jpeg));
    ASSERT_TRUE(dynamic_cast<TBitmap*>(bitmap));
    EXPECT_EQ(jpeg->Width, 150);
    EXPECT_EQ(jpeg->Height, 67);
    EXPECT_EQ(bitmap->Width, 208);
    EXPECT_EQ(bitmap->Height, 69);

    TMenuItem* menu = fmMain->MainMenu1->Items;
    ASSERT_EQ(menu->Count, 1);
    EXPECT_EQ(menu->GetItem(0), fmMain->Program1);
    EXPECT_EQ(fmMain->Program1->Caption.get(), "&Program");
    ASSERT_EQ(fmMain->Program1->Count, 1);
    EXPECT_EQ(fmMain->Program1->GetItem(0), fmMain->Avslutt1);
    EXPECT_EQ(fmMain->Avslutt1->Caption.get(), "&Avslutt");
    TMenuItem* popup = fmMain->PopUp->Items;
    ASSERT_EQ(popup->Count, 3);
    EXPECT_EQ(popup->GetItem(0), fmMain->puSlett);
    EXPECT_EQ(popup->GetItem(1), fmMain->N1);
    EXPECT_EQ(popup->GetItem(2), fmMain->puEgensk);
    EXPECT_EQ(fmMain->puSlett->Caption.get(), "Slett");
    EXPECT_TRUE(fmMain->N1->IsLine());
    EXPECT_EQ(fmMain->puEgensk->Caption.get(), "Egenskaper");
  });
  EXPECT_TRUE(Boxes().empty());
}

struct ProposalCase {
  int entries;
  const char* name;
  const char* path;
  const char* socket;
};

TEST(Proposals, CountTheEntries) {
  // With no entries the name has no number and the socket is 0. From one entry on, the count is
  // appended to name and path, and the socket is 2152 plus the count: 3 entries give LockManager3
  // and 2155.
  const ProposalCase cases[] = {{0, "LockManager", "C:\\LockManager", "0"},
                                {1, "LockManager1", "C:\\LockManager1", "2153"},
                                {2, "LockManager2", "C:\\LockManager2", "2154"},
                                {3, "LockManager3", "C:\\LockManager3", "2155"}};
  for (const ProposalCase& c : cases) {
    TLockManager lm;
    ProposeSettings(&lm, c.entries);
    EXPECT_EQ(lm.ManagerName, c.name);
    EXPECT_EQ(lm.InstallPath, c.path);
    EXPECT_EQ(lm.SocketText, c.socket);
    EXPECT_EQ(lm.FileLimit, 400);
    EXPECT_EQ(lm.QueueLimit, 512);
    EXPECT_EQ(lm.UserLimit, 32);
  }
}

TEST_F(MainFormTest, AddProposesByCountNotByFreeName) {
  // Two entries make the count 2, so the dialog proposes LockManager2 with 2154 although that pair
  // is already listed; a search for a free name would have skipped it.
  WriteKey("LockManager1:2153");
  WriteKey("LockManager2:2154");
  RunProgram({}, [] {
    std::string proposed;
    vt::WhenModal([&](TForm& form) {
      auto& p = dynamic_cast<TfmProps&>(form);
      proposed = p.eName->Text.get() + "|" + p.ePath->Text.get() + "|" + p.eSocket->Text.get() + "|" +
                 p.eMaxFiles->Text.get() + "|" + p.eMaxQueues->Text.get() + "|" + p.eMaxUsers->Text.get();
    });  // closed unconfirmed: nothing changes
    vt::Click(fmMain->btAdd);
    EXPECT_EQ(proposed, "LockManager2|C:\\LockManager2|2154|400|512|32");
  });
  EXPECT_EQ(Lines(), (std::vector<std::string>{"LockManager1  (2153)", "LockManager2  (2154)"}));
  EXPECT_EQ(Subkeys(kServicesPath).size(), 2u);
  EXPECT_TRUE(fmMain->btEgensk->Enabled);
}

struct SwitchCase {
  std::vector<std::string> args;  // index 0 is the program path
  std::vector<std::string> lines;
};

TEST_F(MainFormTest, TheSwitchSetsUpOneLockManagerPerMatchOnAFreshMachine) {
  // An argument counts when it is exactly a or A after one slash or dash, index 0 included, as the
  // case with -a alone shows. The second match is proposed from a count of one, hence LockManager1
  // with 2153. A longer word, a double dash or a bare a matches nothing.
  const SwitchCase cases[] = {
      {{"C:\\lockconsole.exe", "/a"}, {"LockManager  (0)"}},
      {{"C:\\lockconsole.exe", "/A"}, {"LockManager  (0)"}},
      {{"C:\\lockconsole.exe", "x", "-A"}, {"LockManager  (0)"}},
      {{"-a"}, {"LockManager  (0)"}},
      {{"C:\\lockconsole.exe", "/a", "-a"}, {"LockManager  (0)", "LockManager1  (2153)"}},
      {{"C:\\lockconsole.exe", "/a1", "--a", "/ab", "a"}, {}},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    // Each case starts with its own root and so with no keys; otherwise the entry of the previous
    // case would keep the switch from acting.
    TempWinRoot fresh;
    vt::End();
    vt::SetParams(c.args);
    bool ran = false;
    vt::WhenRun([&] { ran = true; });
    EXPECT_EQ(RunConsole(), 0);
    EXPECT_TRUE(ran);  // the window shows before the quit request ends the loop
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(Subkeys(kServicesPath).size(), c.lines.size());
    EXPECT_TRUE(Boxes().empty());
    for (const std::string& line : c.lines) {
      // Rebuilds the service name from the list line: "LockManager1  (2153)" is cut at the first
      // blank to LockManager1 and gets :2153 back, the only socket other than 0 in these cases.
      std::string n = line.substr(0, line.find(' '));
      if (line.find("(0)") == std::string::npos) n += ":2153";
      EXPECT_TRUE(ServiceRecord("Zelta Embedded (" + n + ")")) << n;
      RemoveService("Zelta Embedded (" + n + ")");
    }
  }
}

TEST_F(MainFormTest, TheSwitchSetsUpTheProposalWithoutCopying) {
  RunProgram({"/a", "-a"});
  ASSERT_EQ(fmMain->Managers->Data->Count, 2);
  auto* first = static_cast<TLockManager*>(fmMain->Managers->Data->Get(0));
  EXPECT_EQ(first->InstallPath, "C:\\LockManager");
  EXPECT_TRUE(first->ServiceInstalled && first->ServiceActive);
  std::vector<RawValue> key = {{"LockManagerName", REG_SZ, "LockManager1:2153"},
                               {"MAXFILES", REG_DWORD, Dword(400)},
                               {"MAXQUEUES", REG_DWORD, Dword(512)},
                               {"MAXUSERS", REG_DWORD, Dword(32)}};
  EXPECT_EQ(Values(KeyPath("LockManager1:2153")), key);
  EXPECT_FALSE(fs::exists(HostPath("C:\\LockManager")));
  EXPECT_TRUE(Application->Terminated.get());
}

TEST_F(MainFormTest, TheSwitchWithAKeyPresentOpensTheWindowAsUsual) {
  WriteKey("A");
  bool stillRunning = false;
  // Terminated is read in the callback, while the window is up; after RunProgram returns it would
  // tell nothing, as the run has ended either way.
  RunProgram({"/a"}, [&] { stillRunning = !Application->Terminated.get(); });
  EXPECT_TRUE(stillRunning);
  EXPECT_EQ(Lines(), std::vector<std::string>{"A  (0)"});
  EXPECT_EQ(Subkeys(kServicesPath), std::vector<std::string>{"Lock Manager - A"});
}

TEST_F(MainFormTest, AKeyWithoutItsNameEndsTheStartWithTheConversionMessage) {
  // The key holds a number but no LockManagerName, so the socket text stays empty and its
  // conversion fails during the load. The start ends there: no window, no callback, and the switch
  // sets up nothing.
  SetRaw(KeyPath("A"), "MAXUSERS", REG_DWORD, Dword(32));
  bool ran = false;
  RunProgram({"/a"}, [&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(fmMain, nullptr);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, "'' is not a valid integer value");
  EXPECT_EQ(Boxes()[0].caption, "Lockconsole");
  EXPECT_EQ(Subkeys(kServicesPath), std::vector<std::string>{"Lock Manager - A"});
  EXPECT_FALSE(ServiceRecord("Zelta Embedded (LockManager)"));
}

TEST_F(MainFormTest, StartDirIsTheWorkingDirectory) {
  fs::create_directories(HostPath("C:\\Work Dir"));
  // The directory has to be set before the start for the form to pick it up, and StartDir gives it
  // in its drive form, not as the host path.
  fs::current_path(HostPath("C:\\Work Dir"));
  RunProgram({});
  EXPECT_EQ(fmMain->StartDir, "C:\\Work Dir");
}

TEST_F(MainFormTest, CommandsWithoutASelectionChangeNothingAndAvsluttEnds) {
  WriteKey("A");
  RunProgram({}, [this] {
    // Takes the selection away, so the four commands that follow have no record to work on and
    // must open neither a dialog nor a box.
    fmMain->Managers->ItemIndex = -1;
    vt::Click(fmMain->btEgensk);
    vt::ChooseItem(fmMain->puEgensk);
    vt::Click(fmMain->btDelete);
    vt::ChooseItem(fmMain->puSlett);
    EXPECT_EQ(vt::ModalCount(), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(Application->Terminated.get());
    vt::ChooseItem(fmMain->Avslutt1);
    EXPECT_TRUE(Application->Terminated.get());
  });
  EXPECT_EQ(Lines(), std::vector<std::string>{"A  (0)"});
  EXPECT_FALSE(fmMain->Widget()->isVisible());
}

}  // namespace
