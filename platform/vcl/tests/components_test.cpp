// Non-visual components in form resources: the folder browser and the file copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "temp_root.h"
#include "vcl.h"
#include "vcl/testing.h"

namespace vt = vcl::testing;
namespace fs = std::filesystem;

namespace {

// A form with a path edit, a browse button and two non-visual components. The field initialisers
// run after the TForm constructor has built the components from the resource, which is why Field
// can already find them by name.
class TPropsForm : public TForm {
 public:
  explicit TPropsForm(TComponent* AOwner);
  TEdit* ePath = Field<TEdit>("ePath");
  TButton* btBrowse = Field<TButton>("btBrowse");
  TLMDShellBrowseDialog* Browser = Field<TLMDShellBrowseDialog>("Browser");
  TLMDFileCtrl* StFop = Field<TLMDFileCtrl>("StFop");

  // Opens the browser at the edit's folder when that folder exists, else with no preselection. The
  // edit changes only when Execute returns true, so a cancelled dialog leaves the typed path
  // alone.
  void btBrowseClick(TObject*) {
    Browser->SelectedPath = DirectoryExists(ePath->Text) ? ePath->Text.get() : std::string();
    if (Browser->Execute()) ePath->Text = Browser->SelectedPath.get();
  }
};

// Stands after the class because it takes the address of btBrowseClick; the constructor that uses
// it is therefore defined below.
const ResourceObject TPROPSFORM = {
    "fmProps",
    "TPropsForm",
    {{"ClientWidth", 392}, {"ClientHeight", 339}},
    {{"ePath", "TEdit", {{"Left", 120}, {"Top", 48}}, {}},
     {"btBrowse", "TButton", {{"Caption", "..."}, {"OnClick", Handler(&TPropsForm::btBrowseClick)}}, {}},
     {"Browser", "TLMDShellBrowseDialog", {{"RootFolder", "sfDesktop"}, {"Options", StringList{"doSizeable"}}}, {}},
     {"StFop", "TLMDFileCtrl", {}, {}}}};

TPropsForm::TPropsForm(TComponent* AOwner) : TForm(AOwner, TPROPSFORM) {}

// The temporary stream closes at the end of its statement, so the bytes are written before the
// mode changes. Setting the mode with chmod makes it exact, whatever the process's umask is.
void WriteFile(const fs::path& p, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(p, std::ios::binary) << bytes;
  chmod(p.c_str(), mode);
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives each test its own root with a drive_c folder, which the tests address as C:\. So drive /
// "Start" and C:\Start name the same folder, and results can be checked through the file system
// directly.
class ComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vt::Begin();
    drive = fs::path(root.path()) / "drive_c";
    fs::create_directories(drive / "LockManager");
    fs::create_directories(drive / "Start");
  }
  void TearDown() override { vt::End(); }
  TempWinRoot root;
  fs::path drive;
};

}  // namespace

TEST_F(ComponentsTest, NonVisualComponentsTakeTheirPropertiesFromTheResource) {
  TPropsForm f(nullptr);
  EXPECT_EQ(f.Browser->RootFolder.get(), sfDesktop);
  EXPECT_EQ(f.Browser->Options.get(), TBrowseOptions{doSizeable});
  EXPECT_EQ(f.Browser->Owner.get(), &f);
  // The resource sets nothing on StFop, so this pins the options a file control starts with.
  EXPECT_EQ(f.StFop->Options.get(), (TFileOptions{ffFilesOnly, ffUseRecycleBin}));  // its defaults

  struct Case {
    const char* className;
    PropSetting setting;
  };
  // Each entry must make the form's constructor throw: an unknown enumeration value, a set with
  // one unknown member beside a valid one, a plain string where a set is expected, and properties
  // such as Left and Visible that these components do not have.
  const Case bad[] = {
      {"TLMDShellBrowseDialog", {"RootFolder", "sfNowhere"}},
      {"TLMDShellBrowseDialog", {"Options", StringList{"doSizeable", "doNoSuchThing"}}},
      {"TLMDShellBrowseDialog", {"Options", "doSizeable"}},
      {"TLMDShellBrowseDialog", {"Left", 3}},
      {"TLMDFileCtrl", {"Options", StringList{"ffNoSuchThing"}}},
      {"TLMDFileCtrl", {"Visible", false}},
  };
  for (const Case& c : bad) {
    const ResourceObject res = {"f", "TForm", {}, {{"x", c.className, {c.setting}, {}}}};
    EXPECT_THROW(TForm(nullptr, res), Exception) << c.className << " " << c.setting.name;
  }
  // Tag is accepted although Left and Visible are refused, so non-visual components still take the
  // property common to components.
  const ResourceObject tagged = {"f", "TForm", {}, {{"x", "TLMDFileCtrl", {{"Tag", 7}}, {}}}};
  TForm t(nullptr, tagged);
  EXPECT_EQ(t.FindComponent("x")->Tag.get(), 7);
}

TEST_F(ComponentsTest, ScriptedBrowserConfirmsOrCancelsAndRecordsWhereItOpened) {
  TPropsForm f(nullptr);
  f.ePath->Text = "C:\\LockManager";
  // The answer is queued before the click, because Execute runs inside the click handler and
  // returns only when the dialog is done.
  vt::AnswerBrowse("C:\\Start");
  vt::Click(f.btBrowse);
  EXPECT_EQ(f.ePath->Text.get(), "C:\\Start");

  // Here Execute is called directly, not through the button, so the component's own SelectedPath
  // can be checked after Cancel.
  vt::CancelBrowse();
  f.Browser->SelectedPath = "C:\\Start";
  EXPECT_FALSE(f.Browser->Execute());
  EXPECT_EQ(f.Browser->SelectedPath.get(), "C:\\Start");  // unchanged by Cancel

  f.ePath->Text = "C:\\Missing";
  vt::Click(f.btBrowse);  // unanswered: cancelled
  EXPECT_EQ(f.ePath->Text.get(), "C:\\Missing");

  // Three dialogs were opened: confirmed by script, cancelled by script, and unanswered. The last
  // two look alike in the record, both with confirmed false.
  const auto& calls = vt::BrowseCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].openedWith, "C:\\LockManager");
  EXPECT_TRUE(calls[0].confirmed);
  EXPECT_EQ(calls[0].chosen, "C:\\Start");
  EXPECT_EQ(calls[1].openedWith, "C:\\Start");
  EXPECT_FALSE(calls[1].confirmed);
  EXPECT_EQ(calls[2].openedWith, "");  // a folder that does not exist is not preselected
  EXPECT_FALSE(calls[2].confirmed);
}

TEST_F(ComponentsTest, StrictModeReportsWhatNobodyAnswered) {
  std::vector<std::string> failures;
  // In strict mode an unanswered dialog is also reported to this callback. It still returns its
  // usual refusal, IDNO or false, so the code under test goes on.
  vt::Strict([&](const std::string& what) { failures.push_back(what); });
  vt::AnswerMessageBox(IDYES);
  EXPECT_EQ(Application->MessageBox("Slette?", "Slette?", MB_YESNO), IDYES);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(Application->MessageBox("Vil du?", "Advarsel", MB_YESNO), IDNO);
  TLMDShellBrowseDialog browser(nullptr);
  EXPECT_FALSE(browser.Execute());
  ASSERT_EQ(failures.size(), 2u);
  // The report names the box as caption, colon, text, which is enough to find the unanswered one.
  EXPECT_NE(failures[0].find("Advarsel: Vil du?"), std::string::npos);
  EXPECT_NE(failures[1].find("folder browser"), std::string::npos);
}

TEST_F(ComponentsTest, MessageBoxCallbackSeesTheStateWhenTheBoxOpens) {
  TPropsForm f(nullptr);
  f.ePath->Text = "before";
  std::string seen;
  // The callback reads the edit only when the box opens. It is registered while the text is
  // "before", so seeing C:\LockManager proves that it ran later, and its return value becomes the
  // box's answer.
  vt::WhenMessageBox([&](const vt::MessageBoxCall& call) {
    seen = f.ePath->Text.get() + "|" + call.caption;
    return IDYES;
  });
  f.ePath->Text = "C:\\LockManager";
  EXPECT_EQ(Application->MessageBox("Opprette?", "Mappen finnes ikke", MB_YESNO | MB_ICONQUESTION), IDYES);
  EXPECT_EQ(seen, "C:\\LockManager|Mappen finnes ikke");
  EXPECT_EQ(vt::MessageBoxCalls().at(0).answer, IDYES);
}

TEST_F(ComponentsTest, CopyPutsTheFileIntoTheFolderAndKeepsItsMode) {
  TPropsForm f(nullptr);
  WriteFile(drive / "Start" / "lockhost.exe", "program", 0755);
  WriteFile(drive / "Start" / "zeltaplat8.dll", "library", 0640);
  EXPECT_TRUE(f.StFop->Copy("C:\\Start\\lockhost.exe", "C:\\LockManager"));
  // A relative source is taken from the current directory.
  fs::path cwd = fs::current_path();
  // The current directory belongs to the whole process. It is put back before the result is
  // checked, so a failed expectation cannot leave later tests in this folder.
  fs::current_path(drive / "Start");
  bool relative = f.StFop->Copy("zeltaplat8.dll", "C:\\LockManager");
  fs::current_path(cwd);
  EXPECT_TRUE(relative);
  EXPECT_EQ(ReadFile(drive / "LockManager" / "lockhost.exe"), "program");
  EXPECT_EQ(ReadFile(drive / "LockManager" / "zeltaplat8.dll"), "library");
  // The two files have different modes, so a copy that gave them all one fixed mode would fail one
  // of the checks.
  EXPECT_EQ(fs::status(drive / "LockManager" / "lockhost.exe").permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(drive / "LockManager" / "zeltaplat8.dll").permissions() & fs::perms::all,
            static_cast<fs::perms>(0640));
  // Neither target existed before, so the copies had nothing to ask and no error to show.
  EXPECT_TRUE(vt::MessageBoxCalls().empty());
}

TEST_F(ComponentsTest, CopyAsksBeforeReplacingAndReportsFailuresInMessageBoxes) {
  TPropsForm f(nullptr);
  WriteFile(drive / "Start" / "lockhost.exe", "new");
  WriteFile(drive / "LockManager" / "lockhost.exe", "old");

  // Refusing the replacement makes Copy return false and leaves the old bytes in place; the same
  // call answered with IDYES then replaces them.
  vt::AnswerMessageBox(IDNO);
  EXPECT_FALSE(f.StFop->Copy("C:\\Start\\lockhost.exe", "C:\\LockManager"));
  EXPECT_EQ(ReadFile(drive / "LockManager" / "lockhost.exe"), "old");
  vt::AnswerMessageBox(IDYES);
  EXPECT_TRUE(f.StFop->Copy("C:\\Start\\lockhost.exe", "C:\\LockManager"));
  EXPECT_EQ(ReadFile(drive / "LockManager" / "lockhost.exe"), "new");

  EXPECT_FALSE(f.StFop->Copy("C:\\Start\\zeltadb8.dll", "C:\\LockManager"));  // no such file
  const auto& calls = vt::MessageBoxCalls();
  // Two questions and one error were recorded. The error box has only an OK button, so no answer
  // was queued for it.
  ASSERT_EQ(calls.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(calls[i].caption, "Bekreft erstatning av fil");
    EXPECT_EQ(calls[i].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_NE(calls[i].text.find("C:\\LockManager\\lockhost.exe"), std::string::npos) << calls[i].text;
  }
  EXPECT_EQ(calls[2].caption, "Feil under kopiering av fil");
  EXPECT_EQ(calls[2].flags, MB_OK | MB_ICONERROR);
  EXPECT_NE(calls[2].text.find("zeltadb8.dll"), std::string::npos) << calls[2].text;
}
