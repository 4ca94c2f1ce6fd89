/*
 * Checks the system calls of the win32 layer against the answers a Windows program expects:
 * message texts, the last error, the version and the restart request. The message tests go through
 * systemText, which wraps FormatMessageA, and take their codes from the layer's own header. Tests
 * that depend on machine settings create a TempWinRoot first and write plain files into it, which
 * the layer then reads. Most failure checks read GetLastError straight after the failing call,
 * since a later call could replace it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "support/temp_root.h"
#include "win32/machine.h"
#include "windows.h"

namespace {

// FormatMessageA as the console calls it; "" with the last error when it fails.
std::string systemText(DWORD code, DWORD language, bool* ok = nullptr) {
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores the address of its own block in text,
  // hence the cast of a pointer to a pointer. The block belongs to this function and goes back
  // through LocalFree.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                           language, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (ok) *ok = n != 0;
  std::string out = text ? std::string(text) : std::string();
  EXPECT_EQ(n, out.size());
  // Callers read GetLastError after this returns, so the release must leave the last error as
  // FormatMessageA set it.
  LocalFree(text);
  return out;
}

// Collects the codes by reading the header's source, found relative to __FILE__, so the source
// tree must be there when the test runs. Only decimal values with an L suffix match: "#define
// ERROR_ACCESS_DENIED 5L" yields 5. A header that cannot be opened yields an empty list.
std::vector<DWORD> declaredErrors() {
  std::ifstream header(std::filesystem::path(__FILE__).parent_path() / "../include/win32/errors.h");
  std::vector<DWORD> codes;
  std::regex define(R"(#define (ERROR_\w+|NO_ERROR) (\d+)L)");
  for (std::string line; std::getline(header, line);) {
    std::smatch m;
    if (std::regex_search(line, m, define)) codes.push_back(static_cast<DWORD>(std::stoul(m[2])));
  }
  return codes;
}

TEST(SystemMessages, EveryLayerErrorHasEnglishAndNorwegianText) {
  std::vector<DWORD> codes = declaredErrors();
  // Without this floor an unreadable header or a changed style of define would leave the loop with
  // nothing to check, and the test would pass.
  ASSERT_GT(codes.size(), 40u);
  for (DWORD code : codes) {
    // 0x0409 is US English and 0x0414 is Norwegian Bokmål, the 1044 used below; 0 leaves the
    // choice of language to the function.
    for (DWORD language : {0x0000u, 0x0409u, 0x0414u}) {
      bool ok = false;
      std::string text = systemText(code, language, &ok);
      ASSERT_TRUE(ok) << code << " in language " << language;
      EXPECT_GE(text.size(), 5u);
      EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << code;
    }
    EXPECT_NE(systemText(code, 0), systemText(code, 1044)) << code;
  }
}

TEST(SystemMessages, TextsAndFailures) {
  EXPECT_EQ(systemText(ERROR_FILE_NOT_FOUND, 0), "The file could not be found.\r\n");
  // Norwegian comes in Windows-1252: "Forespørselen støttes ikke."
  EXPECT_EQ(systemText(ERROR_NOT_SUPPORTED, 1044), "Foresp\xF8rselen st\xF8ttes ikke.\r\n");

  // ok starts as true so that the failing call has to clear it. The two failures differ: the first
  // code has no text at all, the second has one but not in the language asked for.
  bool ok = true;
  EXPECT_EQ(systemText(4242, 1044, &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(systemText(ERROR_ACCESS_DENIED, 0x0407 /* German */, &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));

  // The text takes 20 characters and a terminating null, so 8 bytes cannot hold it; the call must
  // fail instead of cutting the text short.
  char small[8];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof small, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char big[128];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, big, sizeof big, nullptr);
  EXPECT_EQ(n, std::strlen(big));
  EXPECT_STREQ(big, "Access was denied.\r\n");
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST(LastError, IsKeptPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1 so that the 0 expected below can only come from the new thread, whose last error
  // begins clear.
  DWORD seen = 1;
  std::thread other([&] {
    seen = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  });
  other.join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(SystemVersion, DefaultAndConfigured) {
  TempWinRoot root;
  OSVERSIONINFOA info{};
  // The caller states the size of its structure, and a size that fits no known layout must be
  // refused.
  info.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionExA(&info));
  info.dwOSVersionInfoSize = sizeof info;
  // Five DWORDs and a 128-character string: 5 * 4 + 128 = 148.
  ASSERT_EQ(sizeof info, 148u);
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // next call. That call must see the new version, so an answer kept from the first one would fail
  // here.
  std::ofstream(root.path() + "/version") << "5.1.2600\n";
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 2600u);
}

// Each test has a root of its own, so the command and the counted log entries are its own too. The
// privilege belongs to the process and not to the root, which is why each test sets it first.
class Restart : public ::testing::Test {
 protected:
  TempWinRoot root;

  // What the configurator does before it asks for a restart.
  static void enableShutdownPrivilege(bool enable) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES privileges{};
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid));
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
    // AdjustTokenPrivileges can return TRUE without having assigned the privilege; only the last
    // error tells the two apart.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(CloseHandle(token));
  }
  // Writes one argument per line, so an argument may hold spaces but no line break. Opening the
  // file truncates it, so a second call replaces the command.
  void configure(const std::vector<std::string>& argv) {
    std::ofstream file(root.path() + "/restart-command");
    for (const std::string& a : argv) file << a << "\n";
  }
  static std::vector<Win32EventEntry> restartEntries() {
    std::vector<Win32EventEntry> entries;
    for (Win32EventEntry& e : win32ReadEventLog())
      if (e.source == "User32") entries.push_back(e);
    return entries;
  }
};

TEST_F(Restart, WithoutConfiguredCommandIsLoggedAndRefused) {
  enableShutdownPrivilege(true);
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  std::vector<Win32EventEntry> entries = restartEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, EVENTLOG_WARNING_TYPE);
  ASSERT_EQ(entries[0].strings.size(), 1u);
  EXPECT_NE(entries[0].strings[0].find("refused"), std::string::npos);
}

TEST_F(Restart, ConfiguredCommandRunsWithoutShell) {
  // The semicolon and the spaces would split this into two commands in a shell. Passed as one
  // argument, it makes touch create a single file of exactly this name. Finding that file right
  // after the call also requires that the call waited for the command.
  std::string marker = root.path() + "/restarted; echo not a shell";
  configure({"touch", marker});
  enableShutdownPrivilege(true);
  EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_TRUE(std::filesystem::exists(marker));
  ASSERT_EQ(restartEntries().size(), 1u);
  EXPECT_EQ(restartEntries()[0].type, EVENTLOG_INFORMATION_TYPE);
}

TEST_F(Restart, FailingCommandAndShutdownAreRefused) {
  enableShutdownPrivilege(true);
  configure({"false"});
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROCESS_ABORTED));
  configure({root.path() + "/no-such-program"});
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
  // The restart command is for restarts only.
  configure({"true"});
  EXPECT_FALSE(ExitWindowsEx(EWX_POWEROFF, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // One entry for each of the three refused attempts, whatever the reason for the refusal.
  EXPECT_EQ(restartEntries().size(), 3u);
}

TEST_F(Restart, NeedsTheEnabledShutdownPrivilege) {
  configure({"true"});
  enableShutdownPrivilege(false);
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));

  // This handle is opened for TOKEN_QUERY alone, so changing a privilege through it must be
  // denied.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES privileges{1, {{{19, 0}, SE_PRIVILEGE_ENABLED}}};
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(token);

  LUID luid;
  EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
  EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(1234), TOKEN_QUERY, &token));
}

}  // namespace
