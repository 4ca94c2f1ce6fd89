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
    std::string fromList = from + '\0', toList = to + '\0';
    SHFILEOPSTRUCTA op{};
    op.wFunc = FO_COPY;
    op.pFrom = fromList.c_str();
    op.pTo = toList.c_str();
    op.fFlags = FOF_FILESONLY | FOF_ALLOWUNDO;
    int rc = SHFileOperationA(&op);
    if (aborted) *aborted = op.fAnyOperationsAborted;
    return rc;
  }
  void write(const std::string& windowsPath, const std::string& text, mode_t mode = 0644) {
    std::string host = win32HostPath(windowsPath.c_str());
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
  BOOL aborted = TRUE;
  EXPECT_EQ(copy("C:\\Source\\lockhost.exe", "C:\\LockManager", &aborted), 0);
  EXPECT_FALSE(aborted);
  EXPECT_EQ(read("C:\\LockManager\\lockhost.exe"), "program");
  struct stat st {};
  ASSERT_EQ(stat(win32HostPath("C:\\LockManager\\lockhost.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(failures.empty());
}

TEST_F(ShellCopy, AsksBeforeReplacing) {
  write("C:\\Source\\zelta.dll", "new");
  write("C:\\LockManager\\zelta.dll", "old");
  answer = false;
  BOOL aborted = FALSE;
  EXPECT_NE(copy("C:\\Source\\zelta.dll", "C:\\LockManager\\", &aborted), 0);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(asked, std::vector<std::string>{"C:\\LockManager\\zelta.dll"});
  EXPECT_EQ(read("C:\\LockManager\\zelta.dll"), "old");

  answer = true;
  EXPECT_EQ(copy("C:\\Source\\zelta.dll", "C:\\LockManager", &aborted), 0);
  EXPECT_FALSE(aborted);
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

}  // namespace

namespace {

TEST_F(ShellCopy, WithoutGuiReplacesAndWritesFailuresToStderr) {
  win32SetShellCopyHook({});
  write("C:\\Source\\a.txt", "new");
  write("C:\\LockManager\\a.txt", "old");
  EXPECT_EQ(copy("C:\\Source\\a.txt", "C:\\LockManager"), 0);
  EXPECT_EQ(read("C:\\LockManager\\a.txt"), "new");
  testing::internal::CaptureStderr();
  EXPECT_NE(copy("C:\\Source\\none.txt", "C:\\LockManager"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("none.txt"), std::string::npos);
}

}  // namespace
