#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "run_winctl.h"
#include "temp_root.h"
#include "windows.h"

namespace {

using Result = WinctlRun;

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

// REG_DWORD data is decimal, or hexadecimal after 0x; a leading 0 is not octal. Anything
// around the digits, a sign, or a value beyond 32 bits is refused and nothing is stored.
TEST_F(WinctlReg, DwordDataIsDecimalOrHexAndNothingElse) {
  struct Case {
    std::string data;
    int exitCode;
    DWORD stored;
  } cases[] = {
      {"0777", 0, 777},
      {"777", 0, 777},
      {"0", 0, 0},
      {"000", 0, 0},
      {"4294967295", 0, 0xFFFFFFFFu},
      {"0x1F", 0, 31},
      {"0X1f", 0, 31},
      {"0xFFFFFFFF", 0, 0xFFFFFFFFu},
      {"0x0000000000ff", 0, 255},
      {"", 2, 0},
      {" 7", 2, 0},
      {"\t7", 2, 0},
      {"7 ", 2, 0},
      {"12 ", 2, 0},
      {"12x", 2, 0},
      {"+7", 2, 0},
      {"-1", 2, 0},
      {"4294967296", 2, 0},
      {"99999999999999999999999", 2, 0},
      {"0x100000000", 2, 0},
      {"0x", 2, 0},
      {"0x 1", 2, 0},
      {"0x-1", 2, 0},
      {"0xg", 2, 0},
      {"1e3", 2, 0},
      {"0b1", 2, 0},
  };
  for (const Case& c : cases) {
    const std::string& data = c.data;
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dword");
    Result r = winctl({"reg", "add", "HKLM\\SOFTWARE\\Dword", "/v", "n", "/t", "REG_DWORD", "/d", data});
    EXPECT_EQ(r.exitCode, c.exitCode) << "data \"" << data << "\"";
    HKEY k;
    LONG opened = RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dword", &k);
    if (c.exitCode != 0) {
      EXPECT_EQ(opened, ERROR_FILE_NOT_FOUND) << "data \"" << data << "\"";
      EXPECT_NE(r.err.find("REG_DWORD"), std::string::npos) << r.err;
      if (opened == ERROR_SUCCESS) RegCloseKey(k);
      continue;
    }
    ASSERT_EQ(opened, ERROR_SUCCESS) << "data \"" << data << "\"";
    DWORD value = 0, type = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(k, "n", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, c.stored) << "data \"" << data << "\"";
    RegCloseKey(k);
  }
}

}  // namespace
