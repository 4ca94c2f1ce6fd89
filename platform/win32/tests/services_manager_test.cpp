// The service control manager across processes, with the tests' own service program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../src/machine_db.h"
#include "support/child_program.h"
#include "support/temp_root.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

// The directory comes from a macro set by the build, so the tests run the service program from
// wherever it was built.
const std::string kProgramDir = LM_TEST_PROGRAM_DIR;
const std::string kService = kProgramDir + "/svc_service";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A file that can't be opened gives an empty vector, the same as an empty file, so callers check
// the size before they index.
std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// popen hands the command to the shell, so shell quoting applies to it, and only standard output
// is captured. If popen fails the result is empty, which shows up as a text mismatch in the
// caller.
std::string runCommand(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// What the process's registry connection does while `calls` run: the virtual machine steps of
// every statement, which grow with every row a statement visits.
long registrySteps(const std::function<void()>& calls) {
  sqlite3* db = nullptr;
  {
    // The session sits in its own block so that it has ended before the measured calls open
    // theirs. Only the raw connection pointer is kept, so the connection has to outlive the
    // session object.
    win32db::Session session;
    db = session.db;
  }
  // A negative result can't be mistaken for a count; the caller requires more than zero steps
  // before it compares anything.
  if (!db) return -1;
  long steps = 0;
  // SQLite calls the profile callback as a statement finishes, with the statement as its third
  // argument. The running total travels through the context pointer, which is the address of the
  // local variable steps.
  sqlite3_trace_v2(
      db, SQLITE_TRACE_PROFILE,
      [](unsigned, void* n, void* stmt, void*) {
        *static_cast<long*>(n) +=
            sqlite3_stmt_status(static_cast<sqlite3_stmt*>(stmt), SQLITE_STMTSTATUS_VM_STEP, 0);
        return 0;
      },
      &steps);
  calls();
  // The trace must come off before returning: it holds a pointer to a local, and a later statement
  // on this connection would add to a dead stack slot.
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  return steps;
}

// Checks every 20 milliseconds for up to 30 seconds and returns as soon as the condition holds.
// The steady clock keeps the deadline independent of changes to the system time.
bool pollUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline, since the condition may have come true during the final
  // sleep.
  return done();
}

// Gives each test its own machine root and an open manager handle. The helpers record the service
// handles they open in handles_, so a test that stops at a failed assertion still has them closed.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = winroot_.path();
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // A fatal failure here keeps the test body from running with a null manager; TearDown still
    // runs and copes with the null.
    ASSERT_NE(manager_, nullptr) << GetLastError();
  }

  void TearDown() override {
    for (SC_HANDLE h : handles_) CloseServiceHandle(h);
    if (manager_) CloseServiceHandle(manager_);
    // Ends service processes a test may have left running. TearDown runs before the members are
    // destroyed, so winroot_ still exists at this point.
    killTestServices(root_);
  }


  // Without a display name the service name is used for both. On failure it returns null and makes
  // no further service call, so the caller can read GetLastError straight away.
  SC_HANDLE create(const std::string& name, const std::string& imagePath,
                   const char* displayName = nullptr) {
    SC_HANDLE h = CreateServiceA(manager_, name.c_str(), displayName ? displayName : name.c_str(),
                                 SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, imagePath.c_str(), "",
                                 nullptr, "", nullptr, nullptr);
    if (h) handles_.push_back(h);
    return h;
  }

  // Always asks for full access; tests that need a weaker handle call OpenServiceA themselves.
  SC_HANDLE open(const std::string& name) {
    SC_HANDLE h = OpenServiceA(manager_, name.c_str(), SERVICE_ALL_ACCESS);
    if (h) handles_.push_back(h);
    return h;
  }

  void close(SC_HANDLE h) {
    // Forget the handle first, or TearDown would close it a second time.
    std::erase(handles_, h);
    EXPECT_TRUE(CloseServiceHandle(h));
  }

  // On failure the test is marked failed and a zeroed status comes back. Its state 0 equals no
  // real service state, so waitForState goes on polling instead of matching by accident.
  SERVICE_STATUS query(SC_HANDLE h) {
    SERVICE_STATUS s{};
    EXPECT_TRUE(QueryServiceStatus(h, &s)) << GetLastError();
    return s;
  }

  bool waitForState(SC_HANDLE h, DWORD state) {
    return pollUntil([&] { return query(h).dwCurrentState == state; });
  }

  // Counts the lines of svc.pids, which hold the process ids of started services. A missing file
  // counts as none.
  size_t processesStarted() { return readLines(root_ + "/svc.pids").size(); }

  TempWinRoot winroot_;
  std::string root_;
  SC_HANDLE manager_ = nullptr;
  std::vector<SC_HANDLE> handles_;
};

TEST_F(ServicesTest, LifecycleThroughTheManager) {
  // A Windows path with a blank, quoted, and the dash glued to the closing quote.
  fs::create_directories(root_ + "/drive_c/Svc Dir");
  fs::copy_file(kService, root_ + "/drive_c/Svc Dir/svc.exe");
  // The program name ends at the closing quote, so argv[0] becomes C:\Svc Dir\svc.exe- and exit=5
  // is the first real argument. That 5 is the exit code expected after the stop further down.
  const std::string imagePath = "\"C:\\Svc Dir\\svc.exe\"- exit=5";
  SC_HANDLE svc = create("Test Service (A:1)", imagePath);
  ASSERT_NE(svc, nullptr) << GetLastError();

  SERVICE_STATUS s = query(svc);
  // A service that was created but not yet started reads as stopped, with an exit code of its own
  // that tells it from one that ran and ended.
  EXPECT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(s.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_NEVER_STARTED));
  EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_INTERROGATE, &s));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

  LPCSTR args[] = {"one", "two words"};
  // The arguments leave out the service name; the manager puts it in front, as the svc.info check
  // below shows.
  ASSERT_TRUE(StartServiceA(svc, 2, args)) << GetLastError();
  ASSERT_TRUE(waitForState(svc, SERVICE_RUNNING));
  EXPECT_FALSE(StartServiceA(svc, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

  // The handler ignores interrogate; the answer is the last report.
  s = {};
  // The status was cleared just before, so the values checked next must come from this call and
  // not from the earlier query.
  ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_INTERROGATE, &s)) << GetLastError();
  EXPECT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(s.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP));

  std::vector<std::string> info = readLines(root_ + "/svc.info");
  // The first line is the process's command line, exactly as registered with its Windows path and
  // dash. The remaining lines are the service arguments, beginning with the service name.
  EXPECT_EQ(info, (std::vector<std::string>{imagePath, "Test Service (A:1)", "one", "two words"}));

  // Another process, another handle, another name case: the same service.
  SC_HANDLE again = open("TEST SERVICE (a:1)");
  ASSERT_NE(again, nullptr) << GetLastError();
  ASSERT_TRUE(ControlService(again, SERVICE_CONTROL_STOP, &s)) << GetLastError();
  // The stop control already returns the stopped status with the service's exit code. The checks
  // after it show that the first handle sees the same state.
  EXPECT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(s.dwWin32ExitCode, 5u);
  ASSERT_TRUE(waitForState(svc, SERVICE_STOPPED));
  EXPECT_EQ(query(svc).dwWin32ExitCode, 5u);
  EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  // The refused control leaves the last exit code in the status: 5 from the run that ended, not a
  // zero or the error of the call.
  EXPECT_EQ(s.dwWin32ExitCode, 5u);

  // Straight after the stop it starts again.
  for (int round = 0; round < 2; ++round) {
    // The previous round ends with the stop control and no wait for the stopped state, so the
    // second start follows right behind a process that is just ending.
    ASSERT_TRUE(StartServiceA(svc, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(waitForState(svc, SERVICE_RUNNING));
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &s)) << GetLastError();
  }

  ASSERT_TRUE(DeleteService(svc)) << GetLastError();
  // A service marked for deletion lives on until its last handle is closed, so both handles must
  // go before the open below can fail.
  close(again);
  close(svc);
  EXPECT_EQ(open("Test Service (A:1)"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  HKEY key = nullptr;
  // The registry key has to be gone as well, not just the service's entry as the manager sees it.
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE,
                        "SYSTEM\\CurrentControlSet\\Services\\Test Service (A:1)", &key),
            ERROR_FILE_NOT_FOUND);
}

// Creates a service through the manager and reads the record back through the registry API, which
// is where Windows programs look for it.
TEST_F(ServicesTest, RecordIsWrittenAsWindowsKeepsIt) {
  ASSERT_NE(create("Rec", quoted(kService), "Record Display"), nullptr) << GetLastError();
  HKEY key = nullptr;
  // The key is opened as rec although the service was created as Rec, because registry key names
  // ignore case.
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\rec", &key),
            ERROR_SUCCESS);
  auto text = [&](const char* name) {
    char buf[512] = {};
    // The size offered is one less than the zeroed buffer, so the text stays terminated even when
    // the stored value has no terminator of its own.
    DWORD size = sizeof buf - 1, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_SUCCESS)
        << name;
    return std::string(buf);
  };
  auto number = [&](const char* name) {
    DWORD value = 0, size = sizeof value, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS)
        << name;
    // The type is checked too, since a number stored as text could also fill the four bytes.
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD)) << name;
    return value;
  };
  EXPECT_EQ(text("ImagePath"), quoted(kService));
  EXPECT_EQ(text("DisplayName"), "Record Display");
  EXPECT_EQ(text("ObjectName"), "LocalSystem");
  EXPECT_EQ(number("Type"), static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(number("Start"), static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(number("ErrorControl"), static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  RegCloseKey(key);
}

// Service names and display names share one name space, compared without regard to case. Each
// refused create must leave nothing behind, so the name Second can be tried twice.
TEST_F(ServicesTest, NamingErrors) {
  ASSERT_NE(create("First", quoted(kService), "First Display"), nullptr) << GetLastError();
  struct Case {
    const char* name;
    const char* display;
    DWORD error;
  };
  // With First / First Display registered, a new display name "first" clashes with the service
  // name and a new service name "First Display" clashes with the display name. Only a clash
  // between two service names gives ERROR_SERVICE_EXISTS, as for FIRST.
  const Case cases[] = {
      {"FIRST", "Other", ERROR_SERVICE_EXISTS},
      {"Second", "first display", ERROR_DUPLICATE_SERVICE_NAME},
      {"Second", "first", ERROR_DUPLICATE_SERVICE_NAME},
      {"First Display", "Third", ERROR_DUPLICATE_SERVICE_NAME},
      {"", "Empty", ERROR_INVALID_NAME},
      {"back\\slash", "Slash", ERROR_INVALID_NAME},
      {"for/ward", "Slash", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(create(c.name, quoted(kService), c.display), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // Keys without an ImagePath are not services.
  for (const char* name : {"lanmanserver", "MRXSmb", "nothing here"}) {
    EXPECT_EQ(open(name), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST)) << name;
  }
}

// Measures the work of a fixed set of calls with few services registered and again with 40 more.
// Equal step counts mean that no statement scans the records of other services.
TEST_F(ServicesTest, CallsOnOneServiceDoNotReadTheOthers) {
  // The directory does not exist, so the start inside the measured calls fails before a process is
  // launched and leaves the service stopped for the next round.
  ASSERT_NE(create("Target", "C:\\nowhere\\svc.exe"), nullptr) << GetLastError();
  // A new service beside it, then every call on the target.
  auto calls = [&](int round) {
    return registrySteps([&] {
      // Each round needs a new name, as the service from the previous round still exists. Fresh0
      // and Fresh1 have the same length, which keeps the two rounds alike.
      std::string fresh = "Fresh" + std::to_string(round);
      EXPECT_NE(create(fresh, quoted(kService), (fresh + " display").c_str()), nullptr)
          << GetLastError();
      // Opened directly and not through open(), because the handle is closed again within the
      // measured block.
      SC_HANDLE h = OpenServiceA(manager_, "TARGET", SERVICE_ALL_ACCESS);
      ASSERT_NE(h, nullptr) << GetLastError();
      SERVICE_STATUS s{};
      EXPECT_TRUE(QueryServiceStatus(h, &s)) << GetLastError();
      EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_INTERROGATE, &s));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
      EXPECT_FALSE(StartServiceA(h, 0, nullptr));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
      EXPECT_TRUE(CloseServiceHandle(h));
    });
  };
  const long alone = calls(0);
  // Both -1 for no connection and 0 for nothing traced must fail here; otherwise two such results
  // would compare equal below and prove nothing.
  ASSERT_GT(alone, 0);
  RecordProperty("registry_steps", std::to_string(alone));
  for (int i = 0; i < 40; ++i) {
    std::string other = "Other" + std::to_string(i);
    ASSERT_NE(create(other, quoted(kService), (other + " display").c_str()), nullptr)
        << GetLastError();
  }
  // The match is exact, not within a margin: a single statement visiting the 40 added rows would
  // raise the count.
  EXPECT_EQ(calls(1), alone) << "the same calls beside 40 more services";
}

TEST_F(ServicesTest, DisplayNamesOfRecordsFromEarlierAndOfDeletedServices) {
  // A record already in the registry when the layer first creates a service in this root.
  HKEY key = nullptr;
  // The record is written through the registry alone, so its display name can be known only by
  // reading what is already stored there.
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Earlier", &key),
            ERROR_SUCCESS);
  const std::string image = quoted(kService), display = "Earlier Display";
  // Registry strings are stored with their terminator, hence the one added to the size.
  ASSERT_EQ(RegSetValueExA(key, "DisplayName", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(display.c_str()), display.size() + 1),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "ImagePath", 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(image.c_str()), image.size() + 1),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The first pair uses the existing display name as a new service name, the second as a new
  // display name. Both differ from it in case.
  const std::pair<const char*, const char*> clashes[] = {{"EARLIER display", "Other"},
                                                        {"Later", "earlier DISPLAY"}};
  for (const auto& [name, displayName] : clashes) {
    EXPECT_EQ(create(name, image, displayName), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DUPLICATE_SERVICE_NAME)) << name;
  }

  // Once a service is gone its display name is free again.
  SC_HANDLE gone = create("Gone", image, "Passed On");
  ASSERT_NE(gone, nullptr) << GetLastError();
  ASSERT_TRUE(DeleteService(gone)) << GetLastError();
  // Deleting only marks the service; closing its one handle removes it and with it the claim on
  // the display name.
  close(gone);
  EXPECT_NE(create("Heir", image, "PASSED ON"), nullptr) << GetLastError();
  // Now Heir holds the display name, so the same text is refused as a service name. This shows
  // that the freed name was registered anew and not merely forgotten.
  EXPECT_EQ(create("Passed On", image), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DUPLICATE_SERVICE_NAME));
}

// The name handed to the running service comes from the stored record and not from the text passed
// to OpenServiceA.
TEST_F(ServicesTest, ServiceOpenedInAnotherCaseRunsUnderItsCreatedName) {
  ASSERT_NE(create("Named Once", quoted(kService)), nullptr) << GetLastError();
  SC_HANDLE svc = open("NAMED once");
  ASSERT_NE(svc, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceA(svc, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(waitForState(svc, SERVICE_RUNNING));
  std::vector<std::string> info = readLines(root_ + "/svc.info");
  // Guards the index below, as a missing or short file would give fewer lines.
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(info[1], "Named Once");
  SERVICE_STATUS s{};
  EXPECT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &s)) << GetLastError();
  EXPECT_TRUE(waitForState(svc, SERVICE_STOPPED));
}

TEST_F(ServicesTest, DenyFileRefusesTheManager) {
  // The stream creates no directories, so the services directory has to exist by now. The file's
  // presence is what counts here, its content being a bare newline.
  std::ofstream(root_ + "/services/.deny").put('\n');
  // SetUp opened a manager in this same process without trouble, so the file has to be looked for
  // at each open and not just once.
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Each row fails at a different stage: finding the file, finding its directory, permission to
// execute, loading the program, and the process ending before it reports.
TEST_F(ServicesTest, StartFailuresAreWindowsErrors) {
  fs::create_directories(root_ + "/drive_c/bin");
  // A file written by a stream has no execute permission, which makes this one
  // ERROR_ACCESS_DENIED. The next file gets the permission but holds no program, so it gets
  // further and fails as ERROR_BAD_EXE_FORMAT.
  std::ofstream(root_ + "/drive_c/bin/plain.exe") << "not a program\n";
  std::ofstream(root_ + "/drive_c/bin/junk.exe") << "\x7f\x01garbage";
  fs::permissions(root_ + "/drive_c/bin/junk.exe", fs::perms::owner_all);
  struct Case {
    const char* name;
    std::string imagePath;
    DWORD error;
  };
  const Case cases[] = {
      {"NoFile", "C:\\bin\\missing.exe", ERROR_FILE_NOT_FOUND},
      {"NoDir", "\"C:\\nowhere\\svc.exe\" x", ERROR_PATH_NOT_FOUND},
      {"NotExecutable", "C:\\bin\\plain.exe", ERROR_ACCESS_DENIED},
      {"NotAProgram", "C:\\bin\\junk.exe", ERROR_BAD_EXE_FORMAT},
      {"ExitsAtStart", quoted(kService) + " exit-at-start", ERROR_PROCESS_ABORTED},
  };
  for (const Case& c : cases) {
    SC_HANDLE svc = create(c.name, c.imagePath);
    ASSERT_NE(svc, nullptr) << c.name;
    EXPECT_FALSE(StartServiceA(svc, 0, nullptr)) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
    // A failed start is remembered: its error replaces the never-started code as the exit code,
    // and the service reads as stopped.
    SERVICE_STATUS s = query(svc);
    EXPECT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << c.name;
    EXPECT_EQ(s.dwWin32ExitCode, c.error) << c.name;
  }
}

// A service that dies without reporting must not stay running in the records.
TEST_F(ServicesTest, CrashedServiceCountsAsStopped) {
  SC_HANDLE svc = create("Crash", quoted(kService) + " crash");
  ASSERT_NE(svc, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceA(svc, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(waitForState(svc, SERVICE_RUNNING));
  // Creating this file is the signal for the service, started with the crash argument, to die.
  // Waiting for the running state first keeps this apart from a failed start.
  std::ofstream(root_ + "/crash-now").put('\n');
  ASSERT_TRUE(waitForState(svc, SERVICE_STOPPED));
  // The process left no exit code of its own with the manager, so the query supplies this one.
  EXPECT_EQ(query(svc).dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
  for (DWORD control : {SERVICE_CONTROL_STOP, SERVICE_CONTROL_INTERROGATE}) {
    SERVICE_STATUS s{};
    EXPECT_FALSE(ControlService(svc, control, &s)) << control;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE)) << control;
  }
  // It starts again afresh.
  fs::remove(root_ + "/crash-now");
  ASSERT_TRUE(StartServiceA(svc, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(waitForState(svc, SERVICE_RUNNING));
  SERVICE_STATUS s{};
  EXPECT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &s)) << GetLastError();
}

TEST_F(ServicesTest, ProgramStartedByHandCannotConnect) {
  // Its command line is its own argv, joined as Windows would quote it.
  EXPECT_EQ(runCommand(quoted(kService) + " plain 'two words' 'say \"hi\"'"),
            "dispatcher 1063\n" + kService + " plain \"two words\" \"say \\\"hi\\\"\"\n");
}

// StartServiceA waits for the process to connect and gives up with a timeout error. The process it
// launched must not live on after that.
TEST_F(ServicesTest, ProgramThatNeverConnectsTimesOutAndIsEnded) {
  SC_HANDLE svc = create("Silent", quoted(kService) + " never-connect");
  ASSERT_NE(svc, nullptr) << GetLastError();
  EXPECT_FALSE(StartServiceA(svc, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
  EXPECT_EQ(query(svc).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  std::vector<std::string> pids = readLines(root_ + "/svc.pids");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(pollUntil([&] {
    // The stat line begins with the process id, the name in parentheses and the state. Reading by
    // blanks works because the program's name has none.
    std::ifstream stat("/proc/" + pids[0] + "/stat");
    std::string pid, comm, state;
    // No readable file means the process is gone. State Z is a process that has ended but not yet
    // been collected by its parent, which counts as ended too.
    return !(stat >> pid >> comm >> state) || state == "Z";
  }));
}

TEST_F(ServicesTest, TwoCallersStartOneProcess) {
  ASSERT_NE(create("Once", quoted(kService) + " delay=300"), nullptr) << GetLastError();
  // The callers are separate processes, so an in-process lock alone could not keep them from
  // launching the service twice.
  pid_t first = startTestProgram("svc_starter", {"Once"});
  pid_t second = startTestProgram("svc_starter", {"Once"});
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  auto exitCode = [](pid_t pid) {
    int status = waitForExit(pid);
    // A starter killed by a signal gives -1, which no expected result matches.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::vector<int> results = {exitCode(first), exitCode(second)};
  // Either process may win the race, so the results are compared in sorted order.
  std::sort(results.begin(), results.end());
  // Exit codes: 0 started, 3 already running.
  EXPECT_EQ(results, (std::vector<int>{0, 3}));
  // The exit codes tell only what the callers were told; this shows that the loser launched no
  // second process.
  EXPECT_EQ(processesStarted(), 1u);
}

// Deletion of a running service waits for two things: the service has stopped and no handle to it
// is open. Until then the name stays taken and the service can still be opened and controlled.
TEST_F(ServicesTest, DeleteWhileRunningGoesAfterStop) {
  SC_HANDLE svc = create("Doomed", quoted(kService));
  ASSERT_NE(svc, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceA(svc, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(waitForState(svc, SERVICE_RUNNING));
  ASSERT_TRUE(DeleteService(svc)) << GetLastError();
  EXPECT_FALSE(DeleteService(svc));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  EXPECT_EQ(create("Doomed", quoted(kService)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  // No handle from this test is left after this, so it is the running process alone that keeps the
  // service in existence.
  close(svc);

  // Still there while it runs; the stop control still reaches it.
  svc = open("Doomed");
  ASSERT_NE(svc, nullptr) << GetLastError();
  EXPECT_EQ(query(svc).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  SERVICE_STATUS s{};
  ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &s)) << GetLastError();
  // The handle has to go before the wait, as an open one would hold the record even after the
  // stop.
  close(svc);
  ASSERT_TRUE(pollUntil([&] {
    // Not open(), which would keep each successful handle until TearDown and so hold off the very
    // deletion being waited for.
    SC_HANDLE h = OpenServiceA(manager_, "Doomed", SERVICE_QUERY_STATUS);
    if (h) CloseServiceHandle(h);
    return !h && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
  }));
  EXPECT_NE(create("Doomed", quoted(kService)), nullptr) << GetLastError();
}

TEST_F(ServicesTest, HandlesAreChecked) {
  SC_HANDLE svc = create("Checked", quoted(kService));
  ASSERT_NE(svc, nullptr);
  // The rights asked for here are fixed in the handle, so starting and deleting fail through it
  // although the service itself allows both.
  SC_HANDLE queryOnly = OpenServiceA(manager_, "Checked", SERVICE_QUERY_STATUS);
  ASSERT_NE(queryOnly, nullptr);
  // Recorded by hand because the handle was not opened by a helper; TearDown then covers it if an
  // assertion fails.
  handles_.push_back(queryOnly);
  EXPECT_FALSE(StartServiceA(queryOnly, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteService(queryOnly));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SERVICE_STATUS s{};
  // The manager handle is open and valid, but of the wrong kind for a service call.
  EXPECT_FALSE(QueryServiceStatus(manager_, &s));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  close(queryOnly);
  // close() has already dropped the handle from handles_, so this second close is the one under
  // test and TearDown does not add a third.
  EXPECT_FALSE(CloseServiceHandle(queryOnly));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
