/*
 * Checks where the machine root lies and how Windows paths become host paths below it. Each test
 * makes its own TempWinRoot, and the first one also changes the environment and then puts HOME
 * back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_root.h"
#include "win32/machine.h"

namespace {

TEST(PathMapping, MachineRootComesFromWinroot) {
  TempWinRoot root;
  EXPECT_EQ(win32MachineRoot(), root.path());
  unsetenv("WINROOT");
  // A HOME of our own, so that the default is checked wherever the suite runs.
  const char* before = std::getenv("HOME");
  // A later setenv may invalidate the text getenv points to, so the old value is copied first. An
  // unset HOME is kept apart as nullopt and is unset again below.
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("HOME", "/home/tester", 1);
  EXPECT_EQ(win32MachineRoot(), "/home/tester/.winroot");
  if (saved)
    setenv("HOME", saved->c_str(), 1);
  else
    unsetenv("HOME");
}

TEST(PathMapping, WindowsPathsMapUnderTheRoot) {
  TempWinRoot root;
  const std::string r = root.path();
  struct Case {
    const char* windows;
    std::string host;
  } cases[] = {
      {"C:\\LockManager\\lockhost.exe", r + "/drive_c/LockManager/lockhost.exe"},
      {"d:/Data\\Sub/file.txt", r + "/drive_d/Data/Sub/file.txt"},
      {"E:", r + "/drive_e"},
      {"C:\\", r + "/drive_c"},
      {"C:\\a\\\\b\\", r + "/drive_c/a/b"},
      {"\\Program\\x", r + "/drive_c/Program/x"},
      {"C:\\a\\.\\b\\..\\c", r + "/drive_c/a/c"},
      {"C:\\..\\..\\etc\\passwd", r + "/drive_c/etc/passwd"},  // never above the drive
      {"/usr/bin/true", "/usr/bin/true"},
      {"/host\\kept as is", "/host\\kept as is"},
      {"relative\\dir/file", "relative/dir/file"},
      {"..\\up", "../up"},
      {"\\\\server\\share\\x", ""},
  };
  // The table expects a lower-case drive letter and no doubled or trailing separators, while a
  // leading slash marks a host path that keeps even its backslashes.
  for (const Case& c : cases) EXPECT_EQ(win32HostPath(c.windows), c.host) << c.windows;
}

}  // namespace
