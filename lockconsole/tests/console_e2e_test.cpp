// The console end to end: real lockhost.exe services, pinged with lockprobe.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

// Before the class library, whose namespace brings a second "testing".
#include "lm_e2e.h"

#include "console_fixture.h"
#include "main_form.h"
#include "program.h"
#include "props_form.h"

namespace {

using namespace console_test;
namespace fs = std::filesystem;

class ConsoleE2eTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    noIni = root.path() + "/no-zelta.ini";
  }
  // Three pings of 10 bytes; true when all came back.
  bool Pings(const std::string& n) {
    if (!lme2e::waitUntilListening(n)) return false;
    lme2e::ProgramRun run = lme2e::runProgram(BinDir() + "/lockprobe", {"-a", n, "-c", "3", "-s", "10"},
                                              {{"DBINI", noIni}, {"LOCKMGR", std::nullopt}, {"DBTMP", std::nullopt}});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.output.find("10 10 10 \nGood transmits = 3\n") != std::string::npos;
  }
  // A lock manager whose service is registered for its folder and stopped, as an
  // earlier run of the console leaves it.
  std::string Registered(const std::string& name) {
    std::string socket = std::to_string(FreePort());
    TLockManager lm(name, "C:\\" + name, socket, 400, 512, 32);
    InstallFileSet(lm.InstallPath);
    WriteKey(lm.GetNameWithSocket());
    TLockManagers scratch(nullptr);
    EXPECT_TRUE(scratch.ServiceCreate(&lm));
    services.push_back(lm.GetServiceName());
    return lm.GetNameWithSocket();
  }
  std::string noIni;
};

bool PortInUse(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return !bound;
}

TEST_F(ConsoleE2eTest, UnattendedSetUpOnAFreshMachineRunsThePingableDefault) {
  // The default lock manager has no socket part: the library gives it its fixed port.
  if (PortInUse(2152)) GTEST_SKIP() << "port 2152 of the default lock manager is taken on this machine";
  InstallFileSet("C:\\LockManager");
  services.push_back("Zelta Embedded (LockManager)");
  lme2e::ProgramRun run =
      lme2e::runProgram(BinDir() + "/lockconsole", {"/a"}, {{"QT_QPA_PLATFORM", std::string("offscreen")}});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(WaitForState("Zelta Embedded (LockManager)", SERVICE_RUNNING));
  EXPECT_EQ(Values(KeyPath("LockManager"))[0], (RawValue{"LockManagerName", REG_SZ, "LockManager"}));
  EXPECT_TRUE(Pings("LockManager"));
}

TEST_F(ConsoleE2eTest, WithoutADisplayTheMessagesGoToStandardErrorAndTheRunEnds) {
  DenyServiceManager(true);
  services.push_back("Zelta Embedded (LockManager)");
  lme2e::ProgramRun run = lme2e::runProgram(
      "/bin/sh", {"-c", "exec \"$0\" /a 2>&1 >/dev/null", BinDir() + "/lockconsole"},
      {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}});
  EXPECT_EQ(run.exitCode, 0);
  // Windows-1252 texts reach the terminal in its own encoding.
  EXPECT_NE(run.output.find("Feil: Service Control Manager kunne ikke \u00e5pnes\n"
                            "Hei: Error while opening Service Control Manager.\n"
                            "Feil: Service Control Manager kunne ikke \u00e5pnes\n"),
            std::string::npos)
      << run.output;
  DenyServiceManager(false);
  EXPECT_TRUE(KeyExists(KeyPath("LockManager")));
}

TEST_F(ConsoleE2eTest, WithoutARuntimeDirectoryTheToolkitIsGivenAPrivateOneAndSaysNothing) {
  const std::pair<const char*, std::optional<std::string>> platforms[] = {{"offscreen", "offscreen"},
                                                                          {"no display", std::nullopt}};
  int n = 0;
  for (const auto& [title, platform] : platforms) {
    SCOPED_TRACE(title);
    // A machine of its own each, so that "/a" sets up and ends every time.
    std::string machine = root.path() + "/machine-" + std::to_string(++n), tmp = machine + "-tmp";
    fs::create_directories(tmp);
    lme2e::ProgramRun run = lme2e::runProgram(
        "/bin/sh", {"-c", "exec \"$0\" /a 2>&1 >/dev/null", BinDir() + "/lockconsole"},
        {{"WINROOT", machine}, {"TMPDIR", tmp}, {"XDG_RUNTIME_DIR", std::nullopt}, {"QT_QPA_PLATFORM", platform},
         {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.find("XDG_RUNTIME_DIR"), std::string::npos) << run.output;
    struct stat st {};
    ASSERT_EQ(stat((tmp + "/runtime-" + getpwuid(geteuid())->pw_name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

TEST_F(ConsoleE2eTest, LeggTilCopiesTheFilesRegistersAndStartsAPingableLockManager) {
  fs::current_path(BinDir());  // the installed file set is copied from the working directory
  std::string socket = std::to_string(FreePort());
  std::string n = "LockManager1:" + socket;
  services.push_back("Zelta Embedded (" + n + ")");
  RunProgram({}, [&] {
    vt::WhenModal([&](TForm& form) {
      auto& p = dynamic_cast<TfmProps&>(form);
      p.eName->Text = "";
      vt::TypeText(p.eName, "LockManager1");
      p.ePath->Text = "C:\\LockManager1";
      p.eSocket->Text = socket;
      vt::AnswerMessageBox(IDYES);  // create the folder
      vt::Click(p.btOk);
    });
    vt::Click(fmMain->btAdd);
  });
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, "Mappen finnes ikke");
  for (const char* file : {"lockhost.exe", "zeltaplat8.dll", "zeltadb8.dll"})
    EXPECT_TRUE(fs::exists(HostPath(std::string("C:\\LockManager1\\") + file))) << file;
  EXPECT_TRUE(WaitForState("Zelta Embedded (" + n + ")", SERVICE_RUNNING));
  ASSERT_EQ(fmMain->Managers->Items->Count, 1);
  EXPECT_EQ(fmMain->Managers->Items->Get(0), "LockManager1  (" + socket + ")");
  EXPECT_TRUE(Pings(n));
}

TEST_F(ConsoleE2eTest, RefusedNamesLeaveRegistryServicesAndFolderAsTheyWereAndTheConsoleOpensAgain) {
  fs::current_path(BinDir());
  const std::string names[] = {"Lock:Manager", "", "Lock\\Manager", std::string(42, 'L')};
  std::vector<std::string> servicesBefore = Subkeys("SYSTEM\\CurrentControlSet\\Services");
  RunProgram({}, [&] {
    vt::WhenModal([&](TForm& form) {
      auto& p = dynamic_cast<TfmProps&>(form);
      p.ePath->Text = "C:\\Refused";
      p.eSocket->Text = "21874";
      for (const std::string& name : names) {
        p.eName->Text = name;  // pasted
        vt::AnswerMessageBox(IDYES);  // would create the folder
        vt::Click(p.btOk);
        EXPECT_EQ(p.ModalResult, mrNone) << name;
        EXPECT_EQ(p.eName->Text.get(), name);
      }
      vt::Click(p.btCancel);
    });
    vt::Click(fmMain->btAdd);
  });
  std::vector<std::string> captions;
  for (const auto& b : Boxes()) captions.push_back(b.caption);
  EXPECT_EQ(captions, std::vector<std::string>(4, "Feil"));
  EXPECT_EQ(fmMain->Managers->Items->Count, 0);
  EXPECT_TRUE(Subkeys(kServicesPath).empty());
  EXPECT_EQ(Subkeys("SYSTEM\\CurrentControlSet\\Services"), servicesBefore);
  EXPECT_FALSE(fs::exists(HostPath("C:\\Refused")));

  // The next start finds nothing to convert and opens its window.
  vt::End();
  vt::Begin();
  bool opened = false;
  RunProgram({}, [&] {
    opened = fmMain->Visible;
    fmMain->Close();
  });
  EXPECT_TRUE(opened);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(fmMain->Managers->Items->Count, 0);
}

TEST_F(ConsoleE2eTest, TheReadOnlyViewStopsAndStartsTheService) {
  std::string n = Registered("LockManager3");
  std::string service = "Zelta Embedded (" + n + ")";
  RunProgram({}, [&] {
    // The start of the console started the stopped service.
    ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
    fmMain->Managers->ItemIndex = 0;
    vt::WhenModal([&](TForm& form) {
      auto& p = dynamic_cast<TfmProps&>(form);
      EXPECT_TRUE(p.cbActive->Checked);
      vt::AnswerMessageBox(IDNO);
      vt::Click(p.btStop);
      EXPECT_TRUE(WaitForState(service, SERVICE_RUNNING));
      vt::AnswerMessageBox(IDYES);
      vt::Click(p.btStop);
      EXPECT_FALSE(p.cbActive->Checked);
      EXPECT_TRUE(WaitForState(service, SERVICE_STOPPED));
      // Stopped is reported before the process has let go of its port.
      int port = std::stoi(n.substr(n.find(':') + 1));
      EXPECT_TRUE(lme2e::pollUntil([&] { return !PortInUse(port); }));
      vt::AnswerMessageBox(IDYES);
      vt::Click(p.btStart);
      EXPECT_TRUE(p.cbActive->Checked);
      EXPECT_TRUE(WaitForState(service, SERVICE_RUNNING));
    });
    vt::Click(fmMain->btEgensk);
    // The entry keeps what Add recorded.
    EXPECT_TRUE(static_cast<TLockManager*>(fmMain->Managers->Data->Get(0))->ServiceActive);
  });
  ASSERT_EQ(Boxes().size(), 3u);
  EXPECT_EQ(Boxes()[0].text, "Dette vil avbryte alle aktive brukere i Haldra.\n\nVil du fortsette alikevel?");
  EXPECT_EQ(Boxes()[0].caption, "Advarsel");
  EXPECT_EQ(Boxes()[0].flags, MB_YESNO | MB_ICONEXCLAMATION);
  EXPECT_TRUE(Pings(n));
}

TEST_F(ConsoleE2eTest, StartAndStopWithoutTheServiceManagerSayWhy) {
  std::string n = Registered("LockManager4");
  RunProgram({}, [&] {
    fmMain->Managers->ItemIndex = 0;
    vt::WhenModal([&](TForm& form) {
      auto& p = dynamic_cast<TfmProps&>(form);
      DenyServiceManager(true);
      vt::AnswerMessageBox(IDYES);
      vt::Click(p.btStop);
      vt::AnswerMessageBox(IDYES);
      vt::Click(p.btStart);
      EXPECT_TRUE(p.cbActive->Checked);
      DenyServiceManager(false);
    });
    vt::Click(fmMain->btEgensk);
  });
  ASSERT_EQ(Boxes().size(), 4u);
  EXPECT_EQ(Boxes()[1].text, "Service Control Manager kunne ikke \xE5pnes");
  EXPECT_EQ(Boxes()[1].caption, "Feil");
  EXPECT_EQ(Boxes()[1].flags, MB_OK | MB_ICONHAND);
  EXPECT_EQ(Boxes()[3].text, Boxes()[1].text);
  EXPECT_TRUE(WaitForState("Zelta Embedded (" + n + ")", SERVICE_RUNNING));
}

TEST_F(ConsoleE2eTest, SlettRemovesServiceKeyAndEntry) {
  std::string n = Registered("LockManager5");
  std::string service = "Zelta Embedded (" + n + ")";
  RunProgram({}, [&] {
    ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
    fmMain->Managers->ItemIndex = 0;
    vt::AnswerMessageBox(IDYES);
    vt::Click(fmMain->btDelete);
  });
  EXPECT_TRUE(WaitForState(service, 0));
  EXPECT_FALSE(ServiceRecord(service));
  EXPECT_FALSE(KeyExists(KeyPath(n)));
  EXPECT_EQ(fmMain->Managers->Items->Count, 0);
  EXPECT_TRUE(fs::exists(HostPath("C:\\LockManager5\\lockhost.exe")));  // the folder stays
}

}  // namespace
