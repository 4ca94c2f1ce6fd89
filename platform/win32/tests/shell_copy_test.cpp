/*
 * Runs SHFileOperationA on files in a temporary machine root and checks the copied content, the
 * mode bits, the replace question and the failure messages. The fixture installs a hook whose two
 * callbacks record questions and failures in its members and answer from a flag, which a test sets
 * before it copies. Files are prepared and read back through win32HostPath, so the results are
 * checked on the host side and not by the shell call itself. The last test removes the hook, after
 * which files are replaced without a question and failures go to standard error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_root.h"
#include "win32/machine.h"
#include "windows.h"

namespace {

class ShellCopy : public ::testing::Test {
 protected:
  TempWinRoot root;
  std::vector<std::string> asked, failures;
  bool answer = true;

  void SetUp() override {
    // The callbacks capture this fixture, so TearDown has to remove them before the object is
    // destroyed.
    win32SetShellCopyHook({[this](const std::string& target) {
                             asked.push_back(target);
                             return answer;
                           },
                           [this](const std::string& message) { failures.push_back(message); }});
    std::filesystem::create_directories(root.path() + "/drive_c/Source");
    std::filesystem::create_directories(root.path() + "/drive_c/LockManager");
  }
  void TearDown() override { win32SetShellCopyHook({}); }

  // As the console's file component calls it: one file into one folder.
  int copy(const std::string& from, const std::string& to, BOOL* aborted = nullptr) {
    // The shell expects a list of paths closed by an empty one. The added null ends the path, and
    // the string's own terminator ends the list.
    std::string fromList = from + '\0', toList = to + '\0';
    SHFILEOPSTRUCTA op{};
    op.wFunc = FO_COPY;
    op.pFrom = fromList.c_str();
    op.pTo = toList.c_str();
    op.fFlags = FOF_FILESONLY | FOF_ALLOWUNDO;
    int rc = SHFileOperationA(&op);
    // Handed out on failure too, since a refused replacement is told by the flag as well as by the
    // return code.
    if (aborted) *aborted = op.fAnyOperationsAborted;
    return rc;
  }
  void write(const std::string& windowsPath, const std::string& text, mode_t mode = 0644) {
    std::string host = win32HostPath(windowsPath.c_str());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // mode changes. The explicit chmod makes the mode independent of the umask.
    std::ofstream(host) << text;
    chmod(host.c_str(), mode);
  }
  std::string read(const std::string& windowsPath) {
    std::ifstream in(win32HostPath(windowsPath.c_str()));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(ShellCopy, CopiesIntoFolderKeepingModeBits) {
  write("C:\\Source\\lockhost.exe", "program", 0755);
  // Starts as the opposite of the expected value, so the call has to clear it.
  BOOL aborted = TRUE;
  EXPECT_EQ(copy("C:\\Source\\lockhost.exe", "C:\\LockManager", &aborted), 0);
  EXPECT_FALSE(aborted);
  EXPECT_EQ(read("C:\\LockManager\\lockhost.exe"), "program");
  struct stat st {};
  ASSERT_EQ(stat(win32HostPath("C:\\LockManager\\lockhost.exe").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(failures.empty());
}

TEST_F(ShellCopy, AsksBeforeReplacing) {
  write("C:\\Source\\zelta.dll", "new");
  write("C:\\LockManager\\zelta.dll", "old");
  answer = false;
  BOOL aborted = FALSE;
  // The folder ends in a backslash here but not in the second copy; the question must name the
  // same path without a doubled separator.
  EXPECT_NE(copy("C:\\Source\\zelta.dll", "C:\\LockManager\\", &aborted), 0);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(asked, std::vector<std::string>{"C:\\LockManager\\zelta.dll"});
  EXPECT_EQ(read("C:\\LockManager\\zelta.dll"), "old");

  answer = true;
  EXPECT_EQ(copy("C:\\Source\\zelta.dll", "C:\\LockManager", &aborted), 0);
  EXPECT_FALSE(aborted);
  // The list was not cleared, so two entries mean that the second copy asked once more.
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(read("C:\\LockManager\\zelta.dll"), "new");
  // Nothing but the copied file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path() + "/drive_c/LockManager"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(ShellCopy, ReportsItsFailures) {
  EXPECT_EQ(copy("C:\\Source\\missing.exe", "C:\\LockManager"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("missing.exe"), std::string::npos);
  EXPECT_NE(copy("C:\\Source", "C:\\LockManager"), 0);  // files only
  EXPECT_EQ(failures.size(), 2u);
}

// One failing copy and the exact message expected for it.
struct FailureCase {
  const char* title;
  std::string from, to;  // a leading "ROOT" stands for the machine root's host path
  const char* message;
};

TEST_F(ShellCopy, FailuresAreToldInNorwegianWithWindowsPaths) {
  write("C:\\file.txt", "x");
  // The message keeps Windows paths as typed, even the small c:, turns host paths on a drive into
  // C: form, and cuts other host paths to the file name. In the last row a file stands where a
  // folder should be, so the path is at fault and not the source.
  const FailureCase cases[] = {
      {"a Windows source as given", "C:\\Source\\missing.exe", "C:\\LockManager",
       "Kan ikke kopiere C:\\Source\\missing.exe til C:\\LockManager: Finner ikke filen."},
      {"a host source outside the drives by its name", "ROOT/elsewhere/lockhost.exe", "C:\\NoFiles",
       "Kan ikke kopiere lockhost.exe til C:\\NoFiles: Finner ikke filen."},
      {"host paths on a drive in their Windows form", "ROOT/drive_c/Source/gone.dll", "ROOT/drive_c/LockManager",
       "Kan ikke kopiere C:\\Source\\gone.dll til C:\\LockManager: Finner ikke filen."},
      {"a target below a file", "C:\\Source\\a.dll", "c:\\file.txt\\sub",
       "Kan ikke kopiere C:\\Source\\a.dll til c:\\file.txt\\sub: Finner ikke banen."},
  };
  write("C:\\Source\\a.dll", "library");
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.title);
    failures.clear();
    // ROOT/drive_c/Source/gone.dll becomes the root's host path followed by
    // /drive_c/Source/gone.dll; other paths pass unchanged.
    auto expand = [&](const std::string& p) { return p.rfind("ROOT", 0) == 0 ? root.path() + p.substr(4) : p; };
    EXPECT_NE(copy(expand(c.from), expand(c.to)), 0);
    // Comparing the whole list also shows that one failure is reported once.
    EXPECT_EQ(failures, std::vector<std::string>{c.message});
  }
}

TEST_F(ShellCopy, TheReplaceQuestionNamesAHostTargetByItsWindowsPath) {
  write("C:\\Source\\zelta.dll", "new");
  write("C:\\LockManager\\zelta.dll", "old");
  EXPECT_EQ(copy("C:\\Source\\zelta.dll", root.path() + "/drive_c/LockManager"), 0);
  EXPECT_EQ(asked, std::vector<std::string>{"C:\\LockManager\\zelta.dll"});
}

}  // namespace

namespace {

TEST_F(ShellCopy, WithoutGuiReplacesAndWritesFailuresToStderr) {
  // Replaces the hook SetUp installed with an empty one, as in a program without a window.
  win32SetShellCopyHook({});
  write("C:\\Source\\a.txt", "new");
  write("C:\\LockManager\\a.txt", "old");
  EXPECT_EQ(copy("C:\\Source\\a.txt", "C:\\LockManager"), 0);
  EXPECT_EQ(read("C:\\LockManager\\a.txt"), "new");
  // The Windows-1252 text reaches the terminal as UTF-8, the code page's own letters too.
  testing::internal::CaptureStderr();
  // Byte 80 hex is the euro sign in Windows-1252 and is not valid UTF-8 on its own, so the message
  // must be converted and not copied through.
  EXPECT_NE(copy("C:\\Source\\pris\x80.txt", "C:\\LockManager"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Kan ikke kopiere C:\\Source\\pris\u20AC.txt til C:\\LockManager: Finner ikke filen.\n");
  testing::internal::CaptureStderr();
  std::string list = std::string("C:\\Source\\a.txt") + '\0';
  SHFILEOPSTRUCTA op{};
  // An operation other than copying is refused, and its message is a general one that names no
  // paths.
  op.wFunc = FO_DELETE;
  op.pFrom = list.c_str();
  EXPECT_NE(SHFileOperationA(&op), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kan ikke utf\u00f8re filoperasjonen: En parameter er ugyldig.\n");
}

}  // namespace
