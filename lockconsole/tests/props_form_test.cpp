/*
 * Checks the properties dialog: its layout, the filter on typed names, and above all what OK does.
 * OK checks the name together with the socket, checks the folder, and copies the three program
 * files from StartDir to the folder in ePath; the tests compare the message boxes shown on the
 * way, by order, caption and text. Some tests click inside ShowModal through a WhenModal callback,
 * others call the handlers directly and read ModalResult from the form. Answers to boxes and
 * folder choices are queued before the click that needs them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "console_fixture.h"
#include "props_form.h"

namespace {

using namespace console_test;
namespace fs = std::filesystem;

// The order matters: OK copies the files in this order, and the tests compare the message boxes by
// position.
const char* const kFiles[] = {"lockhost.exe", "zeltaplat8.dll", "zeltadb8.dll"};

class PropsFormTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    Application->Initialize();
    NewDialog();
  }
  // As Edit fills it, a name OK takes.
  void NewDialog() {
    // Application is the owner, so no test deletes the dialog; the loops below create a new one
    // after each vt::End.
    props = new TfmProps(Application);
    props->eName->Text = "LockManager";
  }
  // The installed file set as small files of its own in the Windows folder.
  void MakeFileSet(const std::string& windowsFolder) {
    fs::create_directories(HostPath(windowsFolder));
    for (const char* f : kFiles) {
      std::string path = HostPath(windowsFolder + "\\" + f);
      std::ofstream(path) << "content of " << f;
      // This mode is compared on the copy later: OK must carry the permissions over along with the
      // content.
      fs::permissions(path, fs::perms(0750));
    }
  }
  std::string Content(const std::string& windowsPath) {
    // A missing file reads as empty text, so a comparison with the expected content fails instead
    // of crashing.
    std::ifstream in(HostPath(windowsPath));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  TfmProps* props = nullptr;
};

struct ShownGeometry {
  Geometry at;
  bool visible, enabled;
};

TEST_F(PropsFormTest, TheDialogAsItsResourceDescribesIt) {
  EXPECT_EQ(props->Caption.get(), "Egenskaper");
  EXPECT_EQ(props->ClientWidth, 392);
  EXPECT_EQ(props->ClientHeight, 339);
  EXPECT_EQ(props->StartDir, "");
  EXPECT_EQ(props->ServiceName, "");
  const ShownGeometry controls[] = {
      {{"Panel1", 0, 0, 392, 275, "", -1}, true, true},
      {{"Panel2", 0, 275, 392, 45, "", -1}, true, true},
      {{"StatusBar1", 0, 320, 392, 19, "", -1}, true, true},
      {{"eName", 120, 24, 225, 21, "", 0}, true, true},
      {{"ePath", 120, 48, 225, 21, "", 1}, true, true},
      {{"btBrowse", 346, 48, 21, 21, "...", 3}, true, true},
      {{"eMaxFiles", 120, 80, 121, 21, "", 8}, true, true},
      {{"eMaxQueues", 120, 112, 121, 21, "", 9}, true, true},
      {{"eMaxUsers", 120, 144, 121, 21, "", 10}, true, true},
      {{"eSocket", 120, 173, 65, 21, "", 2}, true, true},
      // The library widens a check box to its tick box.
      {{"cbInstalled", 120, 200, -1, 17, "", 4}, false, false},
      {{"cbActive", 120, 223, -1, 17, "", 5}, false, false},
      {{"btStop", 256, 201, 89, 25, "Stop service", 6}, false, true},
      {{"btStart", 256, 232, 89, 25, "Start service", 7}, false, true},
      {{"btOk", 88, 8, 97, 25, "&OK", 0}, true, true},
      {{"btCancel", 200, 8, 91, 25, "&Lukk", 1}, true, true},
  };
  for (const ShownGeometry& g : controls) {
    SCOPED_TRACE(g.at.name);
    TControl* c = ExpectGeometry(props, g.at);
    if (!c) continue;
    EXPECT_EQ(c->Visible, g.visible);
    EXPECT_EQ(c->Enabled, g.enabled);
  }
  const std::pair<TLabel*, const char*> labels[] = {
      {props->lbName, "Navn"},         {props->lbPath, "Plassering"},   {props->Label1, "Antall filer"},
      {props->Label2, "K\xF8-st\xF8rrelse"}, {props->Label3, "Maks ant. bruker"}, {props->lbPort, "Socket"},
      {props->lbInstalled, "Installert"},    {props->lbActive, "Aktiv"}};
  for (const auto& [label, caption] : labels) EXPECT_EQ(label->Caption.get(), caption);
  EXPECT_EQ(props->lbPath->Top, 51);
  EXPECT_EQ(props->lbPort->Top, 176);
  EXPECT_FALSE(props->lbInstalled->Visible || props->lbActive->Visible);
  EXPECT_EQ(props->btOk->Parent.get(), props->Panel2);
  EXPECT_EQ(props->eName->Parent.get(), props->Panel1);
  EXPECT_TRUE(props->btOk->Default);
  EXPECT_EQ(props->btCancel->ModalResult, mrCancel);
  EXPECT_EQ(props->Browser->RootFolder, sfDesktop);
  EXPECT_EQ(props->Browser->Options, TBrowseOptions{doSizeable});
  EXPECT_EQ(props->StFop->Options, (TFileOptions{ffFilesOnly, ffUseRecycleBin}));
}

TEST_F(PropsFormTest, LukkAndTheTitleBarCancelWhileEscapeDoesNothing) {
  // The callback runs inside ShowModal, so one is registered before each call. InModal after
  // Escape shows the dialog still open; only the click on Lukk then ends it with mrCancel.
  vt::WhenModal([](TForm& form) {
    vt::PressEscape(&form);
    EXPECT_TRUE(form.InModal());
    vt::Click(dynamic_cast<TfmProps&>(form).btCancel);
  });
  EXPECT_EQ(props->ShowModal(), mrCancel);
  vt::WhenModal([](TForm& form) { vt::CloseFromTitleBar(&form); });
  EXPECT_EQ(props->ShowModal(), mrCancel);
}

TEST_F(PropsFormTest, TheNameFilterSwallowsExactlyTwentyNineBytes) {
  // 19 ASCII characters and 10 bytes above 127 make the 29. The colon is not among them, so it can
  // be typed and is refused only by OK.
  const std::string refused = std::string(" !\"#%&'()*/<>@[\\^|~") + "\xA3\xA7\xA8\xB4\xC5\xC6\xD8\xE5\xE6\xF8";
  ASSERT_EQ(refused.size(), 29u);
  int swallowed = 0;
  // An int counts, because a char could never reach 256 and the loop would not end. The handler
  // refuses a byte by setting key to 0, so byte 0 itself, which starts out as 0, is left out of
  // the count.
  for (int b = 0; b < 256; ++b) {
    char key = static_cast<char>(b);
    props->eNameKeyPress(props->eName, key);
    bool expectRefused = refused.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(key, expectRefused ? 0 : static_cast<char>(b)) << "byte " << b;
    if (key == 0 && b != 0) ++swallowed;
  }
  EXPECT_EQ(swallowed, 29);
}

TEST_F(PropsFormTest, TypedCharactersAreFilteredPastedTextIsNot) {
  props->eName->Text = "";
  // The blank, the slash and the three letters above 127 are dropped, the rest arrives. Backspace
  // then removes the closing brace, which is why the expected text ends with the opening one.
  // Setting Text runs no key handler, so the pasted text keeps its blanks.
  vt::TypeText(props->eName, "Lock Manager/\xE6\xF8\xE5:1$+,-.;=?]_`{}");
  vt::TypeChar(props->eName, '\b');  // backspace passes and deletes
  EXPECT_EQ(props->eName->Text.get(), "LockManager:1$+,-.;=?]_`{");
  props->eName->Text = "pasted \xE6 name";
  EXPECT_EQ(props->eName->Text.get(), "pasted \xE6 name");
}

struct NameCase {
  std::string name, socket;
  const char* refusal;  // null: taken
};

TEST_F(PropsFormTest, OkRefusesANameThatCouldNotRunOrBeReadBackAndStaysOpen) {
  // A hex escape takes in every hex digit that follows it, so in these texts a letter from a to f
  // directly after one would need the literal split.
  const char* const kEmpty = "Lock manageren m\xE5 ha et navn.";
  const char* const kSeparator = "Navnet kan ikke inneholde kolon (:) eller omvendt skr\xE5strek (\\).";
  const char* const kLong =
      "Navnet er for langt: navnet, med kolon og socket n\xE5r socket er satt, kan ha h\xF8yst 47 tegn.";
  // The limit of 47 covers the name as stored: with a socket part, the colon and the socket text
  // count too. 42 + 1 + 4 = 47 passes, 43 letters make 48, and a blank before 2153 also makes 48.
  // A negative socket adds no part, so 47 letters still pass. The empty name is refused with and
  // without a socket.
  const NameCase cases[] = {
      {"", "0", kEmpty},
      {"", "21874", kEmpty},
      {"Lock:Manager", "0", kSeparator},
      {"LockManager:2153", "0", kSeparator},
      {"Lock\\Manager", "2153", kSeparator},
      {std::string(47, 'a'), "0", nullptr},
      {std::string(48, 'a'), "0", kLong},
      {std::string(47, 'a'), "-7", nullptr},         // no socket part
      {std::string(42, 'a'), "2153", nullptr},       // "a...a:2153", 47
      {std::string(43, 'a'), "2153", kLong},         // 48
      {std::string(42, 'a'), " 2153", kLong},        // the socket text counts as stored
      {std::string(47, 'a'), "junk", nullptr},       // the socket is not this rule's
      {"Lock$Manager+1.x", "2153", nullptr},
  };
  fs::create_directories(HostPath("C:\\Target"));
  for (const NameCase& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\" socket \"" + c.socket + "\"");
    // The box counts below are per case, so the library is reset first; Application and the dialog
    // are then set up again, as in SetUp.
    vt::End();
    Application->Initialize();
    props = new TfmProps(Application);
    props->StartDir = root.path() + "/empty";  // nothing to copy: each copy tells of it
    vt::WhenModal([&](TForm& form) {
      auto& p = dynamic_cast<TfmProps&>(form);
      p.eName->Text = c.name;  // as pasted: the key filter does not see it
      p.eSocket->Text = c.socket;
      p.ePath->Text = "C:\\Target";
      vt::Click(p.btOk);
      // A refused name leaves ModalResult at mrNone and the text as entered, so it can be
      // corrected.
      if (p.ModalResult == mrNone) {  // left open
        EXPECT_EQ(p.eName->Text.get(), c.name);
        vt::Click(p.btCancel);
      }
    });
    int result = props->ShowModal();
    if (c.refusal) {
      EXPECT_EQ(result, mrCancel);  // from Lukk: OK left the dialog open
      ASSERT_EQ(Boxes().size(), 1u);
      EXPECT_EQ(Boxes()[0].text, c.refusal);
      EXPECT_EQ(Boxes()[0].caption, "Feil");
      EXPECT_EQ(Boxes()[0].flags, MB_OK | MB_ICONEXCLAMATION);
    } else {
      EXPECT_EQ(result, mrOk);
      ASSERT_EQ(Boxes().size(), 3u);  // the three copies tried
      EXPECT_EQ(Boxes()[0].caption, "Feil under kopiering av fil");
    }
  }
}

struct FolderCase {
  const char* title;
  const char* folder;
  std::function<void(PropsFormTest&)> before;
  int answer;  // to the creation question; 0: no question expected
  int modalResult;
  bool copied;
  std::vector<std::string> captions;  // the boxes shown, in order
};

TEST_F(PropsFormTest, OkChecksTheFolderOffersToCreateItAndCopiesTheFileSet) {
  // A path of three characters sets mrCancel, unlike a refused name, which leaves the dialog open.
  // In the other cases the result is mrOk, also when the folder is declined or cannot be created;
  // then nothing is copied. In the last case C:\file.txt is a plain file, so no folder can be made
  // under it.
  const FolderCase cases[] = {
      {"three characters", "C:\\", nullptr, 0, mrCancel, false, {"Feil"}},
      {"an existing folder", "C:\\a", [](PropsFormTest&) { fs::create_directories(HostPath("C:\\a")); }, 0, mrOk,
       true, {}},
      {"a missing folder created", "C:\\new\\deep", nullptr, IDYES, mrOk, true, {"Mappen finnes ikke"}},
      {"a missing folder not created", "C:\\declined", nullptr, IDNO, mrOk, false, {"Mappen finnes ikke"}},
      {"a folder that cannot be created", "C:\\file.txt\\sub",
       [](PropsFormTest&) { std::ofstream(HostPath("C:\\file.txt")) << "x"; }, IDYES, mrOk, false,
       {"Mappen finnes ikke"}},
  };
  // Made once: vt::End resets the library but leaves the files, so each case needs a folder that
  // no earlier case has created.
  MakeFileSet("C:\\Install");
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.title);
    vt::End();
    Application->Initialize();
    NewDialog();
    props->StartDir = "C:\\Install";
    props->ePath->Text = c.folder;
    if (c.before) c.before(*this);
    // Queued before the click, since OK asks in the middle of its work; with 0 no answer is
    // queued.
    if (c.answer) vt::AnswerMessageBox(c.answer);
    props->btOkClick(props->btOk);
    EXPECT_EQ(props->ModalResult, c.modalResult);
    std::vector<std::string> captions;
    for (const auto& b : Boxes()) captions.push_back(b.caption);
    EXPECT_EQ(captions, c.captions);
    for (const char* f : kFiles)
      EXPECT_EQ(fs::exists(HostPath(std::string(c.folder) + "\\" + f)), c.copied) << f;
    if (c.copied) {
      EXPECT_EQ(Content(std::string(c.folder) + "\\lockhost.exe"), "content of lockhost.exe");
      EXPECT_EQ(fs::status(HostPath(std::string(c.folder) + "\\lockhost.exe")).permissions(), fs::perms(0750));
    }
  }
  ASSERT_EQ(Boxes().size(), 1u);
  ASSERT_FALSE(fs::exists(HostPath("C:\\file.txt\\sub")));
}

TEST_F(PropsFormTest, TheMessagesOfTheFolderRules) {
  props->ePath->Text = "C:\\";
  props->btOkClick(props->btOk);
  props->ePath->Text = "C:\\a";
  props->btOkClick(props->btOk);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[0].text, "Ugyldig valg av mappe. Kan ikke installere LockManager til den valgte mappen!");
  EXPECT_EQ(Boxes()[0].flags, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(Boxes()[1].text, "Den valgte mappen finnes ikke. Skal programmet opprette den?");
  EXPECT_EQ(Boxes()[1].flags, MB_YESNO | MB_ICONQUESTION);
}

TEST_F(PropsFormTest, AFailedCopyDoesNotStopTheOthersAndAPresentFileIsReplacedOnlyOnYes) {
  MakeFileSet("C:\\Install");
  fs::remove(HostPath("C:\\Install\\zeltaplat8.dll"));
  fs::create_directories(HostPath("C:\\Target"));
  std::ofstream(HostPath("C:\\Target\\lockhost.exe")) << "older";
  props->StartDir = "C:\\Install";
  props->ePath->Text = "C:\\Target";
  // One answer for one question: of the three files only lockhost.exe is in the target already.
  // The missing zeltaplat8.dll brings an error box, and zeltadb8.dll is still copied after it.
  vt::AnswerMessageBox(IDNO);  // keep the older lockhost.exe
  props->btOkClick(props->btOk);
  EXPECT_EQ(props->ModalResult, mrOk);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[0].caption, "Bekreft erstatning av fil");
  EXPECT_EQ(Boxes()[1].caption, "Feil under kopiering av fil");
  EXPECT_EQ(Boxes()[1].text, "Kan ikke kopiere C:\\Install\\zeltaplat8.dll til C:\\Target: Finner ikke filen.");
  EXPECT_EQ(Content("C:\\Target\\lockhost.exe"), "older");
  EXPECT_FALSE(fs::exists(HostPath("C:\\Target\\zeltaplat8.dll")));
  EXPECT_TRUE(fs::exists(HostPath("C:\\Target\\zeltadb8.dll")));

  vt::AnswerMessageBox(IDYES);
  props->btOkClick(props->btOk);
  EXPECT_EQ(Content("C:\\Target\\lockhost.exe"), "content of lockhost.exe");
}

TEST_F(PropsFormTest, FromADriveRootTheSourcesHoldTwoBackslashes) {
  MakeFileSet("C:\\");
  // This folder already ends in a backslash and joining the file name adds a second one, so the
  // source path with both must still be found.
  props->StartDir = "C:\\";
  props->ePath->Text = "C:\\Target";
  fs::create_directories(HostPath("C:\\Target"));
  props->btOkClick(props->btOk);
  for (const char* f : kFiles) EXPECT_TRUE(fs::exists(HostPath(std::string("C:\\Target\\") + f))) << f;
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(PropsFormTest, AStartDirectoryOutsideTheDrivesIsAHostPath) {
  std::string host = root.path() + "/host install";
  fs::create_directories(host);
  for (const char* f : kFiles) std::ofstream(host + "/" + f) << "host " << f;
  fs::create_directories(HostPath("C:\\Target"));
  props->StartDir = host;
  props->ePath->Text = "C:\\Target";
  props->btOkClick(props->btOk);
  EXPECT_EQ(Content("C:\\Target\\zeltadb8.dll"), "host zeltadb8.dll");
  EXPECT_TRUE(Boxes().empty());

  // Missing there: the failures name each file, never the host folder.
  fs::create_directories(HostPath("C:\\NoFiles"));
  // This folder is never created, so all three copies fail, in the order of kFiles.
  props->StartDir = root.path() + "/empty";
  props->ePath->Text = "C:\\NoFiles";
  props->btOkClick(props->btOk);
  std::vector<std::string> texts;
  for (const auto& b : Boxes()) texts.push_back(b.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Kan ikke kopiere lockhost.exe til C:\\NoFiles: Finner ikke filen.",
                                             "Kan ikke kopiere zeltaplat8.dll til C:\\NoFiles: Finner ikke filen.",
                                             "Kan ikke kopiere zeltadb8.dll til C:\\NoFiles: Finner ikke filen."}));
}

TEST_F(PropsFormTest, BrowseOpensOnAnExistingFolderAndTakesOnlyAConfirmedOne) {
  fs::create_directories(HostPath("C:\\There"));
  props->ePath->Text = "C:\\There";
  vt::AnswerBrowse("C:\\Chosen");
  props->btBrowseClick(props->btBrowse);
  EXPECT_EQ(props->ePath->Text.get(), "C:\\Chosen");

  // A folder that does not exist is not passed on, so the browser opens with an empty path, and
  // cancelling keeps the text.
  props->ePath->Text = "C:\\Nowhere";
  vt::CancelBrowse();
  props->btBrowseClick(props->btBrowse);
  EXPECT_EQ(props->ePath->Text.get(), "C:\\Nowhere");
  ASSERT_EQ(vt::BrowseCalls().size(), 2u);
  EXPECT_EQ(vt::BrowseCalls()[0].openedWith, "C:\\There");
  EXPECT_EQ(vt::BrowseCalls()[1].openedWith, "");
}

TEST_F(PropsFormTest, StartAndStopOfAMissingServiceChangeNothing) {
  props->ServiceName = "Zelta Embedded (Nowhere)";
  // The tick starts in the state a successful call would change, here and before the start below,
  // so an unchanged tick shows that nothing was done. Yes is answered both times, and the failure
  // itself adds no third box.
  props->cbActive->Checked = true;
  vt::AnswerMessageBox(IDYES);
  props->btStopClick(props->btStop);
  EXPECT_TRUE(props->cbActive->Checked);
  props->cbActive->Checked = false;
  vt::AnswerMessageBox(IDYES);
  props->btStartClick(props->btStart);
  EXPECT_FALSE(props->cbActive->Checked);
  ASSERT_EQ(Boxes().size(), 2u);  // the two warnings only
  EXPECT_EQ(Boxes()[1].caption, "Advarsel");
}

}  // namespace
