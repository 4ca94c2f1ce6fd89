// lockhost.exe as a service of the machine root: start, ping, stop, terminate, failed starts.
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lm_e2e.h"
#include "zeltaplat8.h"

namespace {

using lme2e::LockManagerKey;

// The tests send both message types straight after connecting, with no login request before them.
constexpr int32_t kPing = 17;
constexpr int32_t kTerminate = 12;

// Byte j is n + 6j modulo 256, so the content depends on the length as well as the position:
// pattern(3) is 3, 9, 15. A reply that belongs to a request of another length therefore differs
// from its first byte on, unless the lengths are 256 apart.
std::vector<unsigned char> pattern(size_t n) {
  std::vector<unsigned char> body(n);
  for (size_t j = 0; j < n; ++j) body[j] = static_cast<unsigned char>(n - j + 7 * j);
  return body;
}

// Adds a started lock manager to the base fixture, which keeps owning it and stops it in TearDown.
// The returned pointer is null just when the setup fails; a failed start is recorded as a test
// failure but still returns the pointer.
class ServiceTest : public lme2e::LockManagerTest {
 protected:
  // A lock manager whose key, files and service are in place; started and running.
  LockManager* running(const LockManagerKey& key, const std::string& folder) {
    LockManager* lm = addLockManager(key, folder);
    if (lm == nullptr) return nullptr;
    EXPECT_TRUE(lm->service.start()) << "error " << lm->service.lastError;
    // waitFor returns the last status it saw even when time runs out, so the state has to be
    // compared here.
    EXPECT_EQ(lm->service.waitFor(SERVICE_RUNNING).dwCurrentState, DWORD(SERVICE_RUNNING));
    return lm;
  }
  // The prefix serves both as the start of a fresh identifier and as the name of the install
  // folder.
  LockManager* running(const std::string& prefix) {
    return running({.identifier = newIdentifier(prefix)}, prefix);
  }
};

TEST_F(ServiceTest, EchoesPingsOfAnySizeWithoutLogin) {
  LockManager* lm = running("Echo");
  ASSERT_NE(lm, nullptr);
  lme2e::Client client;
  ASSERT_EQ(client.connect(lm->identifier), 0);
  // Size 0 matters as a case of its own, because the client then passes a null request instead of
  // a buffer.
  for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(300), size_t(1000), size_t(30000)}) {
    std::vector<unsigned char> reply;
    // Starts at a value no test expects, so a status that is never written makes the check fail.
    int32_t status = -99;
    ASSERT_EQ(client.transact(kPing, pattern(n), &status, &reply), 0) << n;
    EXPECT_EQ(status, 0) << n;
    EXPECT_EQ(reply, pattern(n)) << n;
  }
}

TEST_F(ServiceTest, ServesSeveralClientsAtOnce) {
  LockManager* lm = running("Many");
  ASSERT_NE(lm, nullptr);
  lme2e::Client a, b;
  ASSERT_EQ(a.connect(lm->identifier, "UserA"), 0);
  ASSERT_EQ(b.connect(lm->identifier, "UserB"), 0);
  // Both connections stay open while the requests alternate. The lengths differ by one, so swapped
  // replies would show: pattern(10) starts with 10 and pattern(11) with 11.
  for (size_t n : {size_t(10), size_t(20)}) {
    std::vector<unsigned char> ra, rb;
    int32_t sa = -99, sb = -99;
    ASSERT_EQ(a.transact(kPing, pattern(n), &sa, &ra), 0);
    ASSERT_EQ(b.transact(kPing, pattern(n + 1), &sb, &rb), 0);
    EXPECT_EQ(ra, pattern(n));
    EXPECT_EQ(rb, pattern(n + 1));
  }
}

TEST_F(ServiceTest, StopControlReportsStoppedWithExitCodeZero) {
  LockManager* lm = running("Stop");
  ASSERT_NE(lm, nullptr);
  SERVICE_STATUS reported{};
  ASSERT_TRUE(lm->service.stop(&reported)) << "error " << lm->service.lastError;
  // The stop request can return while the service is still stopping, so the exit codes are read
  // after the final state is reached.
  SERVICE_STATUS s = lm->service.waitFor(SERVICE_STOPPED);
  EXPECT_EQ(s.dwCurrentState, DWORD(SERVICE_STOPPED));
  EXPECT_EQ(s.dwWin32ExitCode, 0u);
  EXPECT_EQ(s.dwServiceSpecificExitCode, 0u);
  // An ordinary stop leaves no error in the event log.
  EXPECT_TRUE(lme2e::errorReports(lm->service.name()).empty());
}

TEST_F(ServiceTest, RunningStateAcceptsStopOnly) {
  LockManager* lm = running("Accept");
  ASSERT_NE(lm, nullptr);
  SERVICE_STATUS s = lm->service.query();
  EXPECT_EQ(s.dwCurrentState, DWORD(SERVICE_RUNNING));
  EXPECT_EQ(s.dwControlsAccepted, DWORD(SERVICE_ACCEPT_STOP));
  EXPECT_EQ(s.dwWin32ExitCode, 0u);
}

TEST_F(ServiceTest, TerminateAnswersTheRequesterThenStopsWithExitCodeSeven) {
  LockManager* lm = running("Term");
  ASSERT_NE(lm, nullptr);
  lme2e::Client client;
  ASSERT_EQ(client.connect(lm->identifier), 0);
  int32_t status = -99;
  std::vector<unsigned char> reply;
  // A result of 0 shows that the reply was delivered before the program went away.
  ASSERT_EQ(client.transact(kTerminate, {}, &status, &reply), 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(reply.empty());
  SERVICE_STATUS s = lm->service.waitFor(SERVICE_STOPPED);
  EXPECT_EQ(s.dwCurrentState, DWORD(SERVICE_STOPPED));
  EXPECT_EQ(s.dwWin32ExitCode, 7u);
}

TEST_F(ServiceTest, ListensUnderTheNameValueNotTheArgument) {
  std::string argument = newIdentifier("Arg");
  std::string listen = newIdentifier("Listen");
  // The argument selects the registry key and names the service; the name stored in that key
  // decides where clients connect.
  LockManager* lm = running({.identifier = argument, .listenName = listen}, "Arg");
  ASSERT_NE(lm, nullptr);
  EXPECT_EQ(lm->service.name(), "Zelta Embedded (" + argument + ")");
  lme2e::Client client;
  ASSERT_EQ(client.connect(listen), 0);
  int32_t status = -99;
  std::vector<unsigned char> reply;
  ASSERT_EQ(client.transact(kPing, pattern(5), &status, &reply), 0);
  EXPECT_EQ(reply, pattern(5));
}

TEST_F(ServiceTest, WithoutArgumentTheIdentifierIsTheLibraryDefault) {
  std::string id = zpDefaultLockMgrName();
  // The key lies under the default identifier, but its listen name carries a port of its own, so
  // the test does not depend on the default port being free.
  std::string listen = newIdentifier("Default");
  ASSERT_TRUE(lme2e::writeLockManagerKey({.identifier = id, .listenName = listen}));
  std::string folder = lme2e::installFileSet("Default");
  lme2e::Service service;
  // The image is the quoted program path alone. addLockManager cannot be used here, because it
  // puts the identifier behind the path. The local service object is destroyed at the end of the
  // test body, before TearDown removes the machine root.
  ASSERT_TRUE(service.create(id, "\"" + folder + "\\lockhost.exe\""));
  ASSERT_TRUE(service.start()) << "error " << service.lastError;
  lme2e::Client client;
  EXPECT_EQ(client.connect(listen), 0);
  EXPECT_EQ(service.query().dwCurrentState, DWORD(SERVICE_RUNNING));
}

TEST_F(ServiceTest, SecondLockManagerUnderTheSameNameStopsWithExitCodeOne) {
  std::string shared = newIdentifier("Shared");
  LockManager* first = running({.identifier = shared}, "First");
  ASSERT_NE(first, nullptr);
  // Key, service name and folder differ from the first one's; the listen name, port included, is
  // the same.
  LockManager* second = addLockManager({.identifier = newIdentifier("Second"), .listenName = shared},
                                       "Second");
  ASSERT_NE(second, nullptr);
  // The start request succeeds, because the clash is found after the service has begun to run. It
  // shows in the exit code and the report.
  ASSERT_TRUE(second->service.start()) << "error " << second->service.lastError;
  SERVICE_STATUS s = second->service.waitFor(SERVICE_STOPPED);
  EXPECT_EQ(s.dwCurrentState, DWORD(SERVICE_STOPPED));
  EXPECT_EQ(s.dwWin32ExitCode, 1u);
  std::vector<std::string> reports = lme2e::waitForReports(second->service.name(), 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "initializeLockMgr Another lock manager is already running with the specified name "
            "10l");
  // The first one still serves.
  lme2e::Client client;
  // Connecting by the shared name must still work after the second one has given up.
  ASSERT_EQ(client.connect(shared), 0);
  EXPECT_EQ(first->service.query().dwCurrentState, DWORD(SERVICE_RUNNING));
}

// The engine gets the low 16 bits of each number as a signed limit.
struct LimitCase {
  const char* what;
  uint32_t maxUsers, maxFiles, maxQueues;
  // True if the lock manager is expected to keep running with these limits.
  bool runs;
};
// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.what; }

class Limits : public ServiceTest, public testing::WithParamInterface<LimitCase> {};

TEST_P(Limits, OutsideOneTo32767StopWithExitCodeOneWithoutReport) {
  const LimitCase& c = GetParam();
  std::string id = newIdentifier("Limit");
  LockManager* lm = addLockManager(
      {.identifier = id, .maxUsers = c.maxUsers, .maxFiles = c.maxFiles, .maxQueues = c.maxQueues},
      "Limit");
  ASSERT_NE(lm, nullptr);
  // Bad limits do not fail the start request, unlike missing ones: the service starts and then
  // stops by itself.
  ASSERT_TRUE(lm->service.start()) << "error " << lm->service.lastError;
  if (c.runs) {
    lme2e::Client client;
    // A successful connection proves that the start got past the limit check, which the service
    // state alone might not show yet.
    ASSERT_EQ(client.connect(id), 0);
    EXPECT_EQ(lm->service.query().dwCurrentState, DWORD(SERVICE_RUNNING));
  } else {
    SERVICE_STATUS s = lm->service.waitFor(SERVICE_STOPPED);
    EXPECT_EQ(s.dwCurrentState, DWORD(SERVICE_STOPPED));
    EXPECT_EQ(s.dwWin32ExitCode, 1u);
  }
  EXPECT_TRUE(lme2e::errorReports(lm->service.name()).empty());
}

// The low 16 bits decide: 65536 becomes 0, 32768 becomes -32768 and 65535 becomes -1, all below 1
// and refused. 65537 becomes 1, the smallest limit that works, so it runs although the registry
// number is larger than the refused ones.
INSTANTIATE_TEST_SUITE_P(
    Registry, Limits,
    testing::Values(LimitCase{"UsersZero", 0, 10, 10, false},
                    LimitCase{"Users65536", 65536, 10, 10, false},
                    LimitCase{"Users32768", 32768, 10, 10, false},
                    LimitCase{"Files65535", 10, 65535, 10, false},
                    LimitCase{"QueuesZero", 10, 10, 0, false},
                    LimitCase{"Users65537", 65537, 10, 10, true},
                    LimitCase{"AllOne", 1, 1, 1, true}));

// Messages that get no answer: each is reported and the loop goes on.
struct UnansweredCase {
  const char* what;
  int32_t type;
  // The expected error reports in the order they are written.
  std::vector<std::string> reports;
};
void PrintTo(const UnansweredCase& c, std::ostream* os) { *os << c.what; }

class UnansweredMessage : public ServiceTest, public testing::WithParamInterface<UnansweredCase> {
};

TEST_P(UnansweredMessage, IsReportedAndTheLoopGoesOn) {
  const UnansweredCase& c = GetParam();
  LockManager* lm = running("Silent");
  ASSERT_NE(lm, nullptr);
  lme2e::Client silent;
  ASSERT_EQ(silent.connect(lm->identifier, "Silent"), 0);
  // No reply comes: the transaction ends when the service goes.
  std::thread waiting([&] {
    // The result is not checked, since this call ends through the loss of the service and not
    // through a reply.
    int32_t status = 0;
    silent.transact(c.type, pattern(4), &status, nullptr);
  });

  // Waits for at least the expected number, then compares the whole list, so a report too many or
  // in another order fails as well.
  std::vector<std::string> reports = lme2e::waitForReports(lm->service.name(), c.reports.size());
  EXPECT_EQ(reports, c.reports);

  // A second connection is needed because the first is still blocked in its transaction.
  lme2e::Client other;
  ASSERT_EQ(other.connect(lm->identifier, "Other"), 0);
  int32_t status = -99;
  std::vector<unsigned char> reply;
  EXPECT_EQ(other.transact(kPing, pattern(9), &status, &reply), 0);
  EXPECT_EQ(reply, pattern(9));
  EXPECT_EQ(lm->service.query().dwCurrentState, DWORD(SERVICE_RUNNING));

  // The service has to stop before the join: the thread sits in transact until its connection
  // ends, and joining first would wait for a reply that never comes.
  lm->service.stopAndWait();
  waiting.join();
}

// The type out of range is reported twice, once with its own text and once with the general error
// line; the other two give the general line alone.
INSTANTIATE_TEST_SUITE_P(
    Messages, UnansweredMessage,
    testing::Values(
        UnansweredCase{"TypeOutOfRange", 99,
                       {"ServiceMain Received invalid message type - message ignored 8l",
                        "ServiceMain Lock Manager error 8l"}},
        UnansweredCase{"LockWithoutLogin", 3, {"ServiceMain Lock Manager error 5l"}},
        UnansweredCase{"TypeWithoutHandler", 0, {"ServiceMain Lock Manager error 6l"}}));

// Registry settings that lockhostInit refuses: the program ends before the dispatcher runs,
// so the start request fails, with one report under the service name.
struct MissingCase {
  const char* what;
  bool writeKey;
  // True means the value is written to the key, false leaves it out.
  bool maxUsers, maxFiles, maxQueues;
  const char* report;
};
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.what; }

class MissingSetting : public ServiceTest, public testing::WithParamInterface<MissingCase> {};

TEST_P(MissingSetting, FailsTheStartWithItsReport) {
  const MissingCase& c = GetParam();
  std::string id = newIdentifier("Missing");
  LockManagerKey key{.identifier = id};
  // Emptying the optional makes writeLockManagerKey skip that value, so the key exists but lacks
  // it.
  if (!c.maxUsers) key.maxUsers.reset();
  if (!c.maxFiles) key.maxFiles.reset();
  if (!c.maxQueues) key.maxQueues.reset();
  if (c.writeKey) {
    ASSERT_TRUE(lme2e::writeLockManagerKey(key));
  }
  std::string folder = lme2e::installFileSet("Missing");
  ASSERT_FALSE(folder.empty());
  lme2e::Service service;
  // The service is created by hand because addLockManager would write the key in every case.
  ASSERT_TRUE(service.create(id, lme2e::imagePath(folder, id)));

  // Here the start request itself fails, in contrast to limits that are present but out of range.
  EXPECT_FALSE(service.start());
  EXPECT_EQ(service.query().dwCurrentState, DWORD(SERVICE_STOPPED));
  std::vector<std::string> reports = lme2e::waitForReports(service.name(), 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], c.report);
}

// Each row takes away one thing and leaves the rest in place, so the report can be tied to it.
INSTANTIATE_TEST_SUITE_P(
    Registry, MissingSetting,
    testing::Values(
        MissingCase{"MaxUsers", true, false, true, true,
                    "lockhostInit Maximum Lock Manager users value not set in registry 2l"},
        MissingCase{"MaxFiles", true, true, false, true,
                    "lockhostInit Maximum files under Lock Manager control value not set in "
                    "registry 2l"},
        MissingCase{"MaxQueues", true, true, true, false,
                    "lockhostInit Maximum size of the Lock Manager file lock request queue not "
                    "set in registry 2l"},
        MissingCase{"Key", false, true, true, true,
                    "lockhostInit Registry key for Lock Manager not found 2l"}));

// "LockManagerName" is read into 48 bytes and stored without its NUL: 47 characters fit.
class NameValue : public ServiceTest, public testing::WithParamInterface<size_t> {};

TEST_P(NameValue, LongerThan47CharactersFailsTheStart) {
  size_t length = GetParam();
  std::string id = newIdentifier("Name");
  // Keeps the colon with the port, for example ":40123". The rest of the name is filled up with
  // 'n': for length 47 that is 41 letters and these 6 characters. The lengths tested must not be
  // shorter than this part.
  std::string port = id.substr(id.find(':'));
  std::string listen = std::string(length - port.size(), 'n') + port;
  // The long name goes into the value alone. Key and argument keep the short identifier, so the
  // limit on the argument does not interfere.
  ASSERT_TRUE(lme2e::writeLockManagerKey({.identifier = id, .listenName = listen}));
  std::string folder = lme2e::installFileSet("Name");
  lme2e::Service service;
  ASSERT_TRUE(service.create(id, lme2e::imagePath(folder, id)));
  if (length <= 47) {
    ASSERT_TRUE(service.start()) << "error " << service.lastError;
    lme2e::Client client;
    EXPECT_EQ(client.connect(listen), 0);
    EXPECT_TRUE(lme2e::errorReports(service.name()).empty());
  } else {
    EXPECT_FALSE(service.start());
    std::vector<std::string> reports = lme2e::waitForReports(service.name(), 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "lockhostInit Lock Manager name value not set in registry 234l");
  }
}

// 47 is the last length that fits and 48 the first that does not; 49 and 200 lie further beyond.
INSTANTIATE_TEST_SUITE_P(Registry, NameValue, testing::Values(47, 48, 49, 200));

TEST_F(ServiceTest, ArgumentOverFortySevenCharactersIsRefused) {
  std::string id(48, 'a');
  // The key is written under the long name so that a missing key cannot be the reason for the
  // failure. The name needs no port, since the program never gets as far as listening.
  ASSERT_TRUE(lme2e::writeLockManagerKey({.identifier = id}));
  std::string folder = lme2e::installFileSet("TooLong");
  lme2e::Service service;
  ASSERT_TRUE(service.create(id, lme2e::imagePath(folder, id)));
  EXPECT_FALSE(service.start());
  std::vector<std::string> reports = lme2e::waitForReports(service.name(), 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "lockhostInit Lock Manager name longer than 47 characters 48l");
}

// The soft and hard "Max open files" of a running process, from /proc.
bool openFileLimits(const std::string& pid, std::string* soft, std::string* hard) {
  std::ifstream limits("/proc/" + pid + "/limits");
  for (std::string line; std::getline(limits, line);) {
    // The label is 14 characters long, which is where substr(14) begins. The two limits follow,
    // separated by blanks, and are kept as text because either can read "unlimited".
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    return static_cast<bool>(fields >> *soft >> *hard);
  }
  return false;
}

// The lockhost.exe running from below the machine root, if one does.
std::string lockhostPid(const std::string& root) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // The error code overload is needed: /proc also has entries without an exe link, and links of
    // other users' processes may be unreadable. Those are passed over.
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    // The added slash keeps a root such as /tmp/a from matching a program under /tmp/ab.
    if (!error && exe.filename() == "lockhost.exe" && exe.string().rfind(root + "/", 0) == 0)
      return entry.path().filename().string();
  }
  return "";
}

// A lock manager serves as many connections as the machine lets it open: started with a low
// soft limit on open files, it raises it to the hard limit.
TEST_F(ServiceTest, RaisesItsOpenFileLimitToTheHardLimit) {
  rlimit inherited{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &inherited), 0);
  // With a hard limit of 256 or less, the lowered soft limit could not be told from a raised one.
  if (inherited.rlim_max <= 256) GTEST_SKIP() << "the hard limit is only " << inherited.rlim_max;
  rlimit low = inherited;
  low.rlim_cur = 256;
  // Limits are inherited by child processes, so the test lowers its own before the service starts
  // and puts it back right after, ahead of the first check that could leave the test.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  LockManager* lm = running("Files");
  setrlimit(RLIMIT_NOFILE, &inherited);
  ASSERT_NE(lm, nullptr);
  // Links in /proc hold resolved paths, so the root has to be resolved too before the two are
  // compared.
  std::string pid = lockhostPid(std::filesystem::canonical(root->path()).string());
  ASSERT_FALSE(pid.empty());
  std::string soft, hard;
  ASSERT_TRUE(openFileLimits(pid, &soft, &hard));
  EXPECT_EQ(soft, hard);
  EXPECT_EQ(hard, inherited.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(inherited.rlim_max));
}

TEST_F(ServiceTest, StartedByHandWithoutItsKeyEndsWithMinusOne) {
  // Started by hand, the program finds no key for the default name and ends with -1.
  lme2e::ProgramRun run = lme2e::runProgram(lme2e::binDir() + "/lockhost.exe", {});
  // An exit status keeps 8 bits, so -1 arrives as 255.
  EXPECT_EQ(run.exitCode, 255);
  std::vector<std::string> reports = lme2e::errorReports("Zelta Embedded (LockManager)");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "lockhostInit Registry key for Lock Manager not found 2l");
}

}  // namespace
