#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "main.h"
#include "program.h"
#include "temp_root.h"
#include "vcl/testing.h"
#include "windows.h"

namespace vt = vcl::testing;

// ---- Windows calls of the form unit, counted and, where a test asks, failed.

namespace {
int versionCalls = 0;
int enumCalls = 0;
std::vector<std::string> writes;
std::vector<std::pair<UINT, DWORD>> exitRequests;
bool failTokenOpen = false;
std::function<LONG(DWORD index)> enumFault;  // a result instead of the registry's
}  // namespace

extern "C" {
BOOL __real_GetVersionExA(LPOSVERSIONINFOA);
BOOL __wrap_GetVersionExA(LPOSVERSIONINFOA info) {
  ++versionCalls;
  return __real_GetVersionExA(info);
}
LONG __real_RegEnumValueA(HKEY, DWORD, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
LONG __wrap_RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved, LPDWORD type,
                          LPBYTE data, LPDWORD dataBytes) {
  if (++enumCalls > 100000) return ERROR_NO_MORE_ITEMS;  // a runaway loop fails the test instead of hanging it
  if (enumFault) {
    LONG rc = enumFault(index);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return __real_RegEnumValueA(key, index, name, nameChars, reserved, type, data, dataBytes);
}
BOOL __real_OpenProcessToken(HANDLE, DWORD, PHANDLE);
BOOL __wrap_OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  if (failTokenOpen) return FALSE;
  return __real_OpenProcessToken(process, access, token);
}
BOOL __real_ExitWindowsEx(UINT, DWORD);
BOOL __wrap_ExitWindowsEx(UINT flags, DWORD reason) {
  exitRequests.emplace_back(flags, reason);
  return __real_ExitWindowsEx(flags, reason);
}
}

namespace {

const char* const kServer = "System\\CurrentControlSet\\Services\\lanmanserver\\parameters";
const char* const kClient = "System\\CurrentControlSet\\Services\\MRXSmb\\Parameters";

const char* const kDoneText =
    "Endringene i registeret var allerede utf\xF8rt.\n\nMaskinen trenger ikke startes p\xE5 nytt.";
const char* const kDoneCaption = "Fullf\xF8rt";
const char* const kQuestionText =
    "Endringene i registeret er utf\xF8rt.\n\nMaskinen m\xE5 startes p\xE5 nytt for at endringene skal tre i "
    "kraft.\n\nVil du starte maskinen p\xE5 nytt n\xE5?";
const char* const kQuestionCaption = "Restart n\xF8"
                                     "dvendig";

struct Stored {
  std::string name;  // as the registry keeps it
  DWORD type = 0;
  std::vector<BYTE> data;
};

std::vector<BYTE> Dword(uint32_t v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
}

class Registry {
 public:
  static void Set(const char* path, const char* name, DWORD type, const std::vector<BYTE>& data) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &k), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  static void CreateKey(const char* path) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &k), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  // A fresh machine holds both keys; these states need them gone.
  static void DeleteKey(const char* path) { ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, path), ERROR_SUCCESS); }
  // Every value of the key, in order; found by a case-blind name.
  static std::vector<Stored> Values(const char* path) {
    std::vector<Stored> out;
    HKEY k;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path, &k) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
      char name[1024];
      DWORD nameSize = sizeof name, type = 0, dataSize = 4096;
      std::vector<BYTE> data(dataSize);
      if (__real_RegEnumValueA(k, i, name, &nameSize, nullptr, &type, data.data(), &dataSize) != ERROR_SUCCESS) break;
      data.resize(dataSize);
      out.push_back({std::string(name, nameSize), type, data});
    }
    RegCloseKey(k);
    return out;
  }
  static std::optional<Stored> Find(const char* path, const char* name) {
    for (Stored& s : Values(path))
      if (LowerCase(s.name) == LowerCase(name)) return s;
    return std::nullopt;
  }
};

class RegtunerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vt::Begin();
    versionCalls = enumCalls = 0;
    writes.clear();
    exitRequests.clear();
    failTokenOpen = false;
    enumFault = nullptr;
  }
  void TearDown() override {
    vt::End();
    Form1 = nullptr;
    enumFault = nullptr;
  }
  void SetVersion(const char* v) { std::ofstream(root.path() + "/version") << v << "\n"; }
  void ConfigureRestart() {
    std::ofstream(root.path() + "/restart-command") << "/bin/sh\n-c\necho restarted >> '" << RestartMark() << "'\n";
  }
  std::string RestartMark() const { return root.path() + "/restarted"; }

  // The program's entry steps, with Button1 (or Button2) clicked once the window is up.
  void RunProgram(std::vector<std::string> args, TButton* TForm1::*click = nullptr) {
    args.insert(args.begin(), "C:\\Programs\\regtuner.exe");
    vt::SetParams(args);
    if (click) vt::WhenRun([click] { vt::Click(Form1->*click); });
    EXPECT_EQ(RunConfigurator(), 0);
  }
  void ClickButton1(std::vector<std::string> args = {}) { RunProgram(std::move(args), &TForm1::Button1); }

  void ExpectDone() {
    ASSERT_EQ(vt::MessageBoxCalls().size(), 1u);
    EXPECT_EQ(vt::MessageBoxCalls()[0].text, kDoneText);
    EXPECT_EQ(vt::MessageBoxCalls()[0].caption, kDoneCaption);
    EXPECT_EQ(vt::MessageBoxCalls()[0].flags, 0);
    ExpectClosed();
  }
  void ExpectQuestion() {
    ASSERT_EQ(vt::MessageBoxCalls().size(), 1u);
    EXPECT_EQ(vt::MessageBoxCalls()[0].text, kQuestionText);
    EXPECT_EQ(vt::MessageBoxCalls()[0].caption, kQuestionCaption);
    EXPECT_EQ(vt::MessageBoxCalls()[0].flags, 0x24);
    ExpectClosed();
  }
  void ExpectClosed() {
    EXPECT_TRUE(Application->Terminated.get());
    EXPECT_FALSE(Form1->Widget()->isVisible());
  }

  TempWinRoot root;
};

// ---- The table of registry states.

struct StateCase {
  const char* title;
  const char* version;
  std::function<void()> setup;
  bool done;  // "Fullført" rather than the restart question
  std::optional<Stored> server;  // EnableOplocks afterwards; nullopt: absent
  std::optional<Stored> client;  // OplocksDisabled afterwards
};

void ManyValues() {
  // Data of every size around the buffers, the wanted value between them.
  for (int size : {0, 1, 3, 4, 5, 255, 256, 257, 300, 1000}) {
    std::string name = "Value" + std::to_string(size);
    Registry::Set(kServer, name.c_str(), REG_BINARY, std::vector<BYTE>(size, 0xAB));
    if (size == 257) Registry::Set(kServer, "EnableOplocks", REG_DWORD, Dword(0));
  }
  Registry::Set(kServer, std::string(300, 'N').c_str(), REG_DWORD, Dword(0));
}

const StateCase kStates[] = {
    {"both values already set, version 5", "5.1",
     [] {
       Registry::Set(kServer, "EnableOplocks", REG_DWORD, Dword(0));
       Registry::Set(kClient, "OplocksDisabled", REG_DWORD, Dword(1));
     },
     true, Stored{"EnableOplocks", REG_DWORD, Dword(0)}, Stored{"OplocksDisabled", REG_DWORD, Dword(1)}},
    {"server set, version 10 never opens the client key", "10.0",
     [] {
       Registry::Set(kServer, "EnableOplocks", REG_DWORD, Dword(0));
       Registry::Set(kClient, "OplocksDisabled", REG_DWORD, Dword(0));
     },
     true, Stored{"EnableOplocks", REG_DWORD, Dword(0)}, Stored{"OplocksDisabled", REG_DWORD, Dword(0)}},
    {"EnableOplocks 1 is rewritten", "10.0", [] { Registry::Set(kServer, "EnableOplocks", REG_DWORD, Dword(1)); },
     false, Stored{"EnableOplocks", REG_DWORD, Dword(0)}, std::nullopt},
    {"EnableOplocks missing is created", "10.0", [] { Registry::CreateKey(kServer); }, false,
     Stored{"EnableOplocks", REG_DWORD, Dword(0)}, std::nullopt},
    {"EnableOplocks as the text 0 is rewritten", "10.0",
     [] { Registry::Set(kServer, "EnableOplocks", REG_SZ, {'0', 0}); }, false,
     Stored{"EnableOplocks", REG_DWORD, Dword(0)}, std::nullopt},
    {"four zero bytes of another type count as set", "10.0",
     [] { Registry::Set(kServer, "EnableOplocks", REG_BINARY, Dword(0)); }, true,
     Stored{"EnableOplocks", REG_BINARY, Dword(0)}, std::nullopt},
    {"a name in other case is not recognised", "10.0",
     [] { Registry::Set(kServer, "enableoplocks", REG_DWORD, Dword(1)); }, false,
     Stored{"enableoplocks", REG_DWORD, Dword(0)}, std::nullopt},
    {"many values of different sizes", "10.0", ManyValues, true, Stored{"EnableOplocks", REG_DWORD, Dword(0)},
     std::nullopt},
    {"version 5 without the client key", "5.0",
     [] {
       Registry::Set(kServer, "EnableOplocks", REG_DWORD, Dword(0));
       Registry::DeleteKey(kClient);
     },
     false, Stored{"EnableOplocks", REG_DWORD, Dword(0)}, std::nullopt},
    {"version 5 with the client key", "5.2",
     [] {
       Registry::Set(kServer, "EnableOplocks", REG_DWORD, Dword(0));
       Registry::CreateKey(kClient);
     },
     false, Stored{"EnableOplocks", REG_DWORD, Dword(0)}, Stored{"OplocksDisabled", REG_DWORD, Dword(1)}},
    {"version 5 with the client value 0", "5.1",
     [] {
       Registry::Set(kServer, "EnableOplocks", REG_DWORD, Dword(0));
       Registry::Set(kClient, "OplocksDisabled", REG_DWORD, Dword(0));
     },
     false, Stored{"EnableOplocks", REG_DWORD, Dword(0)}, Stored{"OplocksDisabled", REG_DWORD, Dword(1)}},
    {"no server key at all writes nothing and still asks", "10.0",
     [] {
       Registry::DeleteKey(kServer);
       Registry::DeleteKey("System\\CurrentControlSet\\Services\\lanmanserver");
     },
     false, std::nullopt, std::nullopt},
    {"server key without its parameters level", "10.0", [] { Registry::DeleteKey(kServer); }, false, std::nullopt,
     std::nullopt},
    {"key names are the registry's own, in any case", "10.0",
     [] { Registry::Set("SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters", "EnableOplocks", REG_DWORD, Dword(0)); },
     true, Stored{"EnableOplocks", REG_DWORD, Dword(0)}, std::nullopt},
    // Shorter data than four bytes leaves the buffer with the previous value's bytes.
    {"EnableOplocks of one byte after a zero value is rewritten", "10.0",
     [] {
       Registry::Set(kServer, "Before", REG_DWORD, Dword(0));
       Registry::Set(kServer, "EnableOplocks", REG_BINARY, {0});
     },
     false, Stored{"EnableOplocks", REG_DWORD, Dword(0)}, std::nullopt},
    // Data beyond the 256-byte buffer is not read.
    {"EnableOplocks longer than the buffer is rewritten", "10.0",
     [] { Registry::Set(kServer, "EnableOplocks", REG_BINARY, std::vector<BYTE>(300, 0)); }, false,
     Stored{"EnableOplocks", REG_DWORD, Dword(0)}, std::nullopt},
};

void ExpectStored(const std::optional<Stored>& got, const std::optional<Stored>& want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  EXPECT_EQ(got->name, want->name);
  EXPECT_EQ(got->type, want->type);
  EXPECT_EQ(got->data, want->data);
}

}  // namespace

TEST_F(RegtunerTest, RegistryStatesDecideWhatIsWrittenAndWhichMessageFollows) {
  for (const StateCase& c : kStates) {
    SCOPED_TRACE(c.title);
    {
      TempWinRoot fresh;  // a machine of its own for each state
      std::ofstream(fresh.path() + "/version") << c.version << "\n";
      c.setup();
      ClickButton1();
      if (c.done)
        ExpectDone();
      else
        ExpectQuestion();
      ExpectStored(Registry::Find(kServer, "EnableOplocks"), c.server);
      ExpectStored(Registry::Find(kClient, "OplocksDisabled"), c.client);
      EXPECT_TRUE(exitRequests.empty());  // the unanswered question means No
      vt::End();
      Form1 = nullptr;
    }
  }
}

TEST_F(RegtunerTest, NothingIsWrittenWhenBothValuesAreSet) {
  SetVersion("5.1");
  Registry::Set(kServer, "EnableOplocks", REG_DWORD, Dword(0));
  Registry::Set(kClient, "OplocksDisabled", REG_DWORD, Dword(1));
  Registry::Set(kServer, "Other", REG_SZ, {'x', 0});
  auto before = Registry::Values(kServer);
  ClickButton1();
  ExpectDone();
  auto after = Registry::Values(kServer);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].data, before[i].data);
  }
}

TEST_F(RegtunerTest, AFailingKeyEndsTheEnumeration) {
  Registry::Set(kServer, "Other", REG_DWORD, Dword(5));
  enumFault = [](DWORD index) -> LONG { return index >= 1 ? ERROR_KEY_DELETED : ERROR_SUCCESS; };
  ClickButton1();
  EXPECT_LT(enumCalls, 10);
  ExpectQuestion();
}

TEST_F(RegtunerTest, WindowHasTheGeometryOfItsResource) {
  RunProgram({});
  EXPECT_EQ(Form1->Caption.get(), "Konfigurasjon av Oportunistic Locking");
  EXPECT_EQ(Form1->Width.get(), 315);
  EXPECT_EQ(Form1->Height.get(), 119);
  EXPECT_EQ(Form1->ClientWidth.get(), 307);
  EXPECT_EQ(Form1->ClientHeight.get(), 85);
  EXPECT_EQ(Form1->Button1->Widget()->geometry(), QRect(8, 8, 289, 25));
  EXPECT_EQ(Form1->Button2->Widget()->geometry(), QRect(8, 40, 289, 25));
  EXPECT_EQ(Form1->StatusBar1->Widget()->geometry(), QRect(0, 66, 307, 19));
  EXPECT_EQ(Form1->Button1->Caption.get(), "&Utf\xF8r endringer i registeret");
  EXPECT_EQ(Form1->Button2->Caption.get(), "&Avslutt");
  QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(Form1->Left.get(), (screen.width() - 315) / 2);  // centred, not at 221
  EXPECT_EQ(Form1->Top.get(), (screen.height() - 119) / 2);
}

// ---- The switch.

TEST_F(RegtunerTest, SwitchInAnyCaseRunsTheStepSilentlyAndEnds) {
  for (const char* sw : {"/a", "/A", "-a", "-A"}) {
    SCOPED_TRACE(sw);
    TempWinRoot fresh;
    Registry::CreateKey(kServer);
    versionCalls = 0;
    RunProgram({"first", sw, "last"});
    EXPECT_EQ(versionCalls, 1);
    EXPECT_TRUE(vt::MessageBoxCalls().empty());
    EXPECT_TRUE(Application->Terminated.get());
    ExpectStored(Registry::Find(kServer, "EnableOplocks"), Stored{"EnableOplocks", REG_DWORD, Dword(0)});
    vt::End();
    Form1 = nullptr;
  }
}

TEST_F(RegtunerTest, SwitchAsTheProgramPathCounts) {
  Registry::CreateKey(kServer);
  vt::SetParams({"-A"});
  Application->CreateForm(&Form1);
  EXPECT_EQ(versionCalls, 1);
  EXPECT_TRUE(Application->Terminated.get());
}

TEST_F(RegtunerTest, ArgumentsThatOnlyContainTheSwitchAreIgnored) {
  Registry::CreateKey(kServer);
  RunProgram({"/a1", "--a", "x/a", "/ab", "a", "/", "", "/ a", "\\a"});
  EXPECT_EQ(versionCalls, 0);
  EXPECT_TRUE(vt::MessageBoxCalls().empty());
  EXPECT_FALSE(Registry::Find(kServer, "EnableOplocks"));
}

TEST_F(RegtunerTest, SwitchTwiceRunsTheStepTwice) {
  Registry::CreateKey(kServer);
  SetVersion("5.1");
  Registry::CreateKey(kClient);
  RunProgram({"/a", "-A"});
  EXPECT_EQ(versionCalls, 2);
  EXPECT_TRUE(vt::MessageBoxCalls().empty());
  ExpectStored(Registry::Find(kServer, "EnableOplocks"), Stored{"EnableOplocks", REG_DWORD, Dword(0)});
  ExpectStored(Registry::Find(kClient, "OplocksDisabled"), Stored{"OplocksDisabled", REG_DWORD, Dword(1)});
}

// ---- The restart.

TEST_F(RegtunerTest, YesRequestsTheRestartThatRunsTheConfiguredCommand) {
  ConfigureRestart();
  vt::AnswerMessageBox(IDYES);
  ClickButton1();
  ExpectQuestion();
  ASSERT_EQ(exitRequests.size(), 1u);
  EXPECT_EQ(exitRequests[0].first, static_cast<UINT>(EWX_REBOOT));
  EXPECT_EQ(exitRequests[0].second, 0u);
  std::ifstream mark(RestartMark());
  std::string line;
  std::getline(mark, line);
  EXPECT_EQ(line, "restarted");
}

TEST_F(RegtunerTest, NoLeavesTheMachineRunning) {
  ConfigureRestart();
  vt::AnswerMessageBox(IDNO);
  ClickButton1();
  ExpectQuestion();
  EXPECT_TRUE(exitRequests.empty());
  EXPECT_FALSE(std::filesystem::exists(RestartMark()));
}

TEST_F(RegtunerTest, YesWithoutTheTokenRequestsNothingAndCloses) {
  ConfigureRestart();
  failTokenOpen = true;
  vt::AnswerMessageBox(IDYES);
  ClickButton1();
  ExpectQuestion();
  EXPECT_TRUE(exitRequests.empty());
  EXPECT_FALSE(std::filesystem::exists(RestartMark()));
}

TEST_F(RegtunerTest, RefusedRestartStillClosesTheWindow) {
  vt::AnswerMessageBox(IDYES);  // no restart command configured: the layer refuses
  ClickButton1();
  ExpectQuestion();
  EXPECT_EQ(exitRequests.size(), 1u);
}

TEST_F(RegtunerTest, Button2ClosesWithoutTouchingTheRegistry) {
  RunProgram({}, &TForm1::Button2);
  EXPECT_EQ(versionCalls, 0);
  EXPECT_TRUE(vt::MessageBoxCalls().empty());
  ExpectClosed();
}

// ---- The program itself.

TEST_F(RegtunerTest, ProgramWithTheSwitchExitsWithZeroWithoutADisplay) {
  Registry::CreateKey(kServer);
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM WINROOT='" + root.path() + "' '" +
                    std::string(LM_BIN_DIR) + "/regtuner' /A";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectStored(Registry::Find(kServer, "EnableOplocks"), Stored{"EnableOplocks", REG_DWORD, Dword(0)});
}
