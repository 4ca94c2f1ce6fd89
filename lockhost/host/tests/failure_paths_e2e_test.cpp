// lockhost.exe as a service whose platform library fails: the stand-in zeltaplat8.dll in its
// folder makes the operation that the machine root's plan names return the planned result.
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

class FailingLibrary : public lme2e::LockManagerTest,
                       public testing::WithParamInterface<LibraryFailure> {};

TEST_P(FailingLibrary, StopsTheServiceWithItsExitCodeAndReport) {
  const LibraryFailure& c = GetParam();
  LockManager* lm = addLockManager({.identifier = newIdentifier("Failing")}, "Failing");
  ASSERT_NE(lm, nullptr);
  std::error_code ec;
  std::filesystem::copy_file(LM_FAILING_LIBRARY,
                             std::filesystem::path(win32HostPath(lm->folder.c_str())) / "zeltaplat8.dll",
                             std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << ec.message();
  std::ofstream(root->path() + "/zeltaplat8-fails") << c.plan << "\n";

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

}  // namespace
