#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_root.h"
#include "windows.h"

namespace {

struct Result {
  int exitCode = -1;
  std::string out, err;
};

// Runs winctl with these arguments, no shell, and collects its output.
Result winctl(std::vector<std::string> args) {
  args.insert(args.begin(), std::string(LM_BIN_DIR) + "/winctl");
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Result r;
  auto drain = [](int fd, std::string& into) {
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into.append(buf, n);
    close(fd);
  };
  drain(out[0], r.out);
  drain(err[0], r.err);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class WinctlReg : public ::testing::Test {
 protected:
  TempWinRoot root;
};

TEST_F(WinctlReg, AddQueryDeleteRoundTrip) {
  const std::string key = "HKLM\\SOFTWARE\\Tarnwick\\Zelta Embedded\\Services\\Lock Manager - LM1";
  EXPECT_EQ(winctl({"reg", "add", key, "/v", "LockManagerName", "/t", "REG_SZ", "/d", "LM1:2153"}).exitCode, 0);
  EXPECT_EQ(winctl({"reg", "add", key, "/v", "MAXFILES", "/t", "REG_DWORD", "/d", "100"}).exitCode, 0);
  EXPECT_EQ(winctl({"reg", "add", key + "\\Sub"}).exitCode, 0);

  // What winctl wrote, the layer reads in this process.
  HKEY k;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, key.substr(5).c_str(), &k), ERROR_SUCCESS);
  DWORD files = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "maxfiles", nullptr, nullptr, reinterpret_cast<BYTE*>(&files), &size), ERROR_SUCCESS);
  EXPECT_EQ(files, 100u);
  const BYTE numbers[] = {7, 0, 0, 0};
  ASSERT_EQ(RegSetValueExA(k, "MAXUSERS", 0, REG_DWORD, numbers, 4), ERROR_SUCCESS);
  RegCloseKey(k);

  Result q = winctl({"reg", "query", "HKEY_LOCAL_MACHINE\\software\\tarnwick\\zelta embedded\\services\\lock manager - lm1"});
  ASSERT_EQ(q.exitCode, 0) << q.err;
  const std::string shown = "HKEY_LOCAL_MACHINE\\software\\tarnwick\\zelta embedded\\services\\lock manager - lm1";
  EXPECT_EQ(q.out, "\n" + shown + "\n"
                   "    LockManagerName    REG_SZ    LM1:2153\n"
                   "    MAXFILES    REG_DWORD    0x64\n"
                   "    MAXUSERS    REG_DWORD    0x7\n"
                   "\n" + shown + "\\Sub\n");

  EXPECT_EQ(winctl({"reg", "delete", key, "/v", "MAXFILES"}).exitCode, 0);
  EXPECT_EQ(winctl({"reg", "query", key}).out.find("MAXFILES"), std::string::npos);
  EXPECT_EQ(winctl({"reg", "delete", "HKLM\\SOFTWARE\\Tarnwick"}).exitCode, 0);  // the whole tree
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnwick", &k), ERROR_FILE_NOT_FOUND);
}

TEST_F(WinctlReg, FailuresPrintTheErrorAndExitNonZero) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {{"reg", "query", "HKLM\\SOFTWARE\\Missing"}, 1, "ERROR: The file could not be found.\n"},
      {{"reg", "delete", "HKLM\\SOFTWARE\\Missing"}, 1, "ERROR: The file could not be found.\n"},
      {{"reg", "delete", "HKLM\\SOFTWARE", "/v", "None"}, 1, "ERROR: The file could not be found.\n"},
      {{"reg", "delete", "HKLM\\SYSTEM"}, 1, "ERROR: Access was denied.\n"},
      {{"reg", "add", "HKLM\\Top"}, 1, "ERROR: Access was denied.\n"},
      {{"reg", "add", "HKLM\\SOFTWARE\\x", "/v", "n", "/t", "REG_DWORD", "/d", "ten"}, 2, ""},
      {{"reg", "add", "HKLM\\SOFTWARE\\x", "/v", "n", "/t", "REG_BINARY", "/d", "00"}, 2, ""},
      {{"reg", "query", "HKCU\\Software"}, 2, ""},
      {{"reg", "query"}, 2, ""},
  };
  for (const Case& c : cases) {
    Result r = winctl(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1] << " " << c.args[2];
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(r.err.empty());
  }
  HKEY k;
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\x", &k), ERROR_FILE_NOT_FOUND);
}

}  // namespace
