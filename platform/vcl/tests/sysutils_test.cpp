/*
 * Checks integer parsing, lower-casing, the mapping of drive paths onto host folders and the
 * program's own command line. The two parsing tests walk one table of accepted and one of refused
 * texts. The folder tests share a fixture that builds a temporary machine root with a drive C and
 * puts the working directory back afterwards, as several of them change it for the whole process.
 * The command line test starts itself again with known arguments and judges that child by its exit
 * status.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "temp_root.h"
#include "vcl/sysutils.h"

using namespace vcl;

namespace {

struct Good {
  const char* text;
  int value;
};

// Hexadecimal texts fill the 32-bit pattern, so $FFFFFFFF reads as -1. A minus sign then negates
// that value: -$FFFFFFFF gives 1, and -0x80000000 stays INT_MIN because its negation does not fit.
const Good kGood[] = {
    {"0", 0},
    {"00", 0},
    {"-0", 0},
    {"2153", 2153},
    {"+2153", 2153},
    {"-5", -5},
    {" 2153", 2153},
    {"   -12", -12},
    {"2147483647", INT_MAX},
    {"-2147483648", INT_MIN},
    {"0000000000002147483647", INT_MAX},
    {"$FFFFFFFF", -1},
    {"$ffffffff", -1},
    {"0x869", 2153},
    {"0X869", 2153},
    {"x869", 2153},
    {"X869", 2153},
    {"$7FFFFFFF", INT_MAX},
    {"$80000000", INT_MIN},
    {"-$1", -1},
    {"-$FFFFFFFF", 1},
    {"-0x80000000", INT_MIN},
    {"+x10", 16},
    {"$000000001", 1},
};

// Decimal texts are held to the signed range, so 2147483648 is refused although $80000000 is
// accepted. Leading spaces pass, but a trailing space, a tab or a space after the sign or prefix
// does not.
const char* const kBad[] = {
    "",           " ",          "2153 ",      "21a",        "0x",  "$",    "x",     "- 5",
    "2147483648", "-2147483649", "$100000000", "0x1FFFFFFFF", "--5", "+-5",  "\t5",   "5\n",
    "1e3",        "0x-5",       "$ 5",        "00x5",       "0b1", "٣",    "0x0x1", "+",
};

}  // namespace

TEST(StrToInt, AcceptsTheNumberForms) {
  for (const Good& g : kGood) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(StrToInt(g.text), g.value);
  }
}

TEST(StrToInt, RefusesEverythingElseWithTheConversionMessage) {
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    try {
      StrToInt(text);
      // Reached only when StrToInt returned; the failure is not fatal, so the remaining texts are
      // still tried.
      ADD_FAILURE() << "converted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, std::string("'") + text + "' is not a valid integer value");
    }
    int v = 42;
    EXPECT_FALSE(TryStrToInt(text, v));
  }
}

TEST(StrToInt, ConversionErrorBelongsToTheExceptionFamily) {
  EXPECT_THROW(StrToInt("2153x"), Exception);
}

TEST(LowerCase, TurnsOnlyAsciiLetters) {
  EXPECT_EQ(LowerCase("/A"), "/a");
  EXPECT_EQ(LowerCase("-A"), "-a");
  EXPECT_EQ(LowerCase("\xC5\xD8\xC6Zz"), "\xC5\xD8\xC6zz");  // Windows-1252 capitals stay
}

class MappedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root.path() + "/drive_c");
    previous = std::filesystem::current_path();
  }
  // Runs before the members are destroyed, so the process has left the temporary root by the time
  // root goes away.
  void TearDown() override { std::filesystem::current_path(previous); }
  TempWinRoot root;
  std::filesystem::path previous;
};

TEST_F(MappedFolders, ForceDirectoriesCreatesEveryMissingLevelOnTheMappedDrive) {
  EXPECT_FALSE(DirectoryExists("C:\\LockManager\\sub"));
  EXPECT_TRUE(ForceDirectories("C:\\LockManager\\sub\\deeper"));
  EXPECT_TRUE(std::filesystem::is_directory(root.path() + "/drive_c/LockManager/sub/deeper"));
  EXPECT_TRUE(DirectoryExists("C:\\LockManager\\sub"));
  // Neither the case of the drive letter nor a trailing backslash changes which folder is meant.
  EXPECT_TRUE(DirectoryExists("c:\\LockManager\\sub\\"));
  EXPECT_TRUE(ForceDirectories("C:\\LockManager\\sub\\"));  // already there
}

TEST_F(MappedFolders, FilesAndMissingDrivesAreNoFolders) {
  std::filesystem::create_directories(root.path() + "/drive_c/a");
  { std::ofstream(root.path() + "/drive_c/a/file") << "x"; }
  EXPECT_FALSE(DirectoryExists("C:\\a\\file"));
  // A plain file in the middle of the path stops the creation of the levels below it.
  EXPECT_FALSE(ForceDirectories("C:\\a\\file\\below"));
  EXPECT_FALSE(ForceDirectories("Q:\\nowhere"));
  EXPECT_FALSE(ForceDirectories(""));
  EXPECT_FALSE(DirectoryExists(""));
  EXPECT_TRUE(DirectoryExists("C:\\"));
}

TEST_F(MappedFolders, CurrentDirectoryUnderADriveHasItsWindowsForm) {
  std::filesystem::create_directories(root.path() + "/drive_c/Prog Files/x");
  std::filesystem::current_path(root.path() + "/drive_c/Prog Files/x");
  EXPECT_EQ(GetCurrentDir(), "C:\\Prog Files\\x");
  std::filesystem::current_path(root.path() + "/drive_c");
  EXPECT_EQ(GetCurrentDir(), "C:\\");
}

TEST_F(MappedFolders, CurrentDirectoryFindsItsFolderAgain) {
  // Only the round trip is checked: whatever bytes GetCurrentDir returns for the name must lead
  // the other calls back to the same host folder.
  const std::string host = root.path() + "/drive_c/Gr\u00F8nn mappe";  // a UTF-8 name on the host
  std::filesystem::create_directories(host);
  std::filesystem::current_path(host);
  std::string dir = GetCurrentDir();
  EXPECT_EQ(dir.substr(0, 3), "C:\\");
  EXPECT_TRUE(DirectoryExists(dir));
  EXPECT_TRUE(ForceDirectories(dir + "\\under"));
  EXPECT_TRUE(std::filesystem::is_directory(host + "/under"));
}

TEST_F(MappedFolders, CurrentDirectoryElsewhereIsItsHostPath) {
  // The name begins with "drive_c", so a mere prefix comparison would wrongly take this folder for
  // one on drive C.
  std::filesystem::create_directories(root.path() + "/drive_cx");
  std::filesystem::current_path(root.path() + "/drive_cx");
  EXPECT_EQ(GetCurrentDir(), std::filesystem::canonical(root.path() + "/drive_cx").string());
  std::filesystem::current_path(root.path());
  EXPECT_EQ(GetCurrentDir(), std::filesystem::canonical(root.path()).string());
}

// The count is checked in a second run of this test, under a command line of our choosing.
TEST(CommandLine, IndexZeroIsTheProgramAndOutOfRangeIsEmpty) {
  const char* filter = "--gtest_filter=CommandLine.IndexZeroIsTheProgramAndOutOfRangeIsEmpty";
  if (!std::getenv("LM_KNOWN_COMMAND_LINE")) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("LM_KNOWN_COMMAND_LINE", "1", 1);
      execl("/proc/self/exe", "vcl_sysutils_test", filter, "two words", "", static_cast<char*>(nullptr));
      // Reached only when execl fails; the non-zero status then fails the parent's check, and
      // _exit skips the exit handlers and stream buffers inherited from the parent.
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run with a known command line failed";
  } else {
    EXPECT_EQ(ParamCount(), 3);
    EXPECT_EQ(ParamStr(1), filter);
    EXPECT_EQ(ParamStr(2), "two words");
    EXPECT_EQ(ParamStr(3), "");
  }
  EXPECT_NE(ParamStr(0).find("vcl_sysutils_test"), std::string::npos);
  EXPECT_EQ(ParamStr(ParamCount() + 1), "");
  EXPECT_EQ(ParamStr(-1), "");
}
