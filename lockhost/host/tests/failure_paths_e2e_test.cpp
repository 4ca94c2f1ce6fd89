// lockhost.exe as a service whose platform library or service layer fails: the stand-in
// zeltaplat8.dll in its folder makes the operation that $WINROOT/zeltaplat8-fails names return
// the planned result, and $WINROOT/services/.fail-CALL makes the service layer's CALL fail.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lm_e2e.h"
#include "win32/machine.h"

namespace {

struct LibraryFailure {
  const char* name;
  const char* plan;  // a line of $WINROOT/zeltaplat8-fails
  DWORD exitCode;
  std::vector<std::string> reports;
};
void PrintTo(const LibraryFailure& c, std::ostream* os) { *os << c.name; }

class FailurePathTest : public lme2e::LockManagerTest {
 protected:
  // A lock manager whose folder holds the failing stand-in with this plan.
  LockManager* failing(const std::string& plan) {
    LockManager* lm = addLockManager({.identifier = newIdentifier("Failing")}, "Failing");
    if (lm == nullptr) return nullptr;
    std::error_code ec;
    std::filesystem::copy_file(LM_FAILING_LIBRARY, hostFolder(lm) / "zeltaplat8.dll",
                               std::filesystem::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();
    std::ofstream(root->path() + "/zeltaplat8-fails") << plan << "\n";
    return lm;
  }
  static std::filesystem::path hostFolder(const LockManager* lm) {
    return win32HostPath(lm->folder.c_str());
  }
};

class FailingLibrary : public FailurePathTest,
                       public testing::WithParamInterface<LibraryFailure> {};

TEST_P(FailingLibrary, StopsTheServiceWithItsExitCodeAndReport) {
  const LibraryFailure& c = GetParam();
  LockManager* lm = failing(c.plan);
  ASSERT_NE(lm, nullptr);
  ASSERT_TRUE(lm->service.start()) << "error " << lm->service.lastError;
  SERVICE_STATUS s = lm->service.waitFor(SERVICE_STOPPED);
  EXPECT_EQ(s.dwCurrentState, DWORD(SERVICE_STOPPED));
  EXPECT_EQ(s.dwWin32ExitCode, c.exitCode);
  EXPECT_EQ(lme2e::waitForReports(lm->service.name(), c.reports.size()), c.reports);
}

INSTANTIATE_TEST_SUITE_P(
    Library, FailingLibrary,
    testing::Values(
        LibraryFailure{"SetupOutOfMemory", "zp_lmcSetup 3", 1,
                       {"initializeLockMgr Error in zp_lmcSetup 3l"}},
        LibraryFailure{"ListenSocketError", "zp_lmcListen 4", 1,
                       {"initializeLockMgr Error in zp_lmcListen 4l"}},
        LibraryFailure{"ListenBadArgument", "zp_lmcListen 1", 1,
                       {"initializeLockMgr Error in zp_lmcListen 1l"}},
        LibraryFailure{"WaitFatal", "zp_lmcWaitMsg 2", 2,
                       {"ServiceMain Error in zp_lmcWaitMsg, shutting down 2l"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The service process running this lockhost.exe, ended by its id: a service that could not
// register its control handler takes no stop control.
void endServiceProcess(const std::filesystem::path& program) {
  std::error_code ec;
  const std::filesystem::path wanted = std::filesystem::canonical(program, ec);
  auto running = [&]() -> pid_t {
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      std::error_code unreadable;
      if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) == wanted)
        return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return -1;
  };
  const pid_t pid = running();
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  EXPECT_TRUE(lme2e::pollUntil([&] { return running() != pid; }));
}

struct LayerFailure {
  const char* name;
  const char* call;    // $WINROOT/services/.fail-<call>
  const char* states;  // the states SetServiceStatus refuses
  std::vector<std::string> reports;
};
void PrintTo(const LayerFailure& c, std::ostream* os) { *os << c.name; }

class FailingServiceLayer : public FailurePathTest,
                            public testing::WithParamInterface<LayerFailure> {};

// The lock manager's set-up fails as well, so that the stopped report follows the running one.
TEST_P(FailingServiceLayer, IsReportedOnce) {
  const LayerFailure& c = GetParam();
  LockManager* lm = failing("zp_lmcSetup 3");
  ASSERT_NE(lm, nullptr);
  const std::string layerSwitch = root->path() + "/services/.fail-" + c.call;
  std::filesystem::create_directories(root->path() + "/services");
  std::ofstream(layerSwitch) << c.states;

  ASSERT_TRUE(lm->service.start()) << "error " << lm->service.lastError;
  EXPECT_EQ(lme2e::waitForReports(lm->service.name(), c.reports.size()), c.reports);
  std::filesystem::remove(layerSwitch);
  endServiceProcess(hostFolder(lm) / "lockhost.exe");
  EXPECT_EQ(lme2e::errorReports(lm->service.name()), c.reports);
}

INSTANTIATE_TEST_SUITE_P(
    Layer, FailingServiceLayer,
    testing::Values(
        LayerFailure{"RegisterServiceCtrlHandler", "RegisterServiceCtrlHandlerA", "",
                     {"ServiceMain RegisterServiceCtrlHandler() Failure 0l"}},
        LayerFailure{"RunningReport", "SetServiceStatus", "4",
                     {"ServiceMain SetServiceStatus() failure 0l",
                      "initializeLockMgr Error in zp_lmcSetup 3l"}},
        LayerFailure{"StoppedReport", "SetServiceStatus", "1",
                     {"initializeLockMgr Error in zp_lmcSetup 3l",
                      "lockhostReportStatusToSCMgr SetServiceStatus() failure 0l"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
