/*
 * Checks the ini reader by writing a small file for each case, asking for one key and comparing
 * the text that comes back. The table of cases sets out the format: what is trimmed, unquoted,
 * skipped or cut, and when the default applies. A separate test covers files that cannot be opened
 * and the null handle that results.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "zeltaplat8.h"
#include "zp_test_server.h"

namespace {

struct IniCase {
  const char* what;
  std::string file;
  const char* section;
  const char* key;
  const char* defaultValue;
  int size;
  const char* expected;
};

// The fixture has the same name as the library's handle type, so inside it the type must be
// written ::ZpIni.
class ZpIni : public ::testing::TestWithParam<IniCase> {
 protected:
  zptest::ScopedWinRoot root;
  std::string write(const std::string& text) {
    std::string path = root.path() + "/test.ini";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // path is handed out.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_P(ZpIni, ReadsLikeWindows) {
  const IniCase& c = GetParam();
  ::ZpIni ini = zpIniOpen(write(c.file).c_str());
  ASSERT_NE(ini, nullptr);
  char buffer[64];
  // The filler keeps an untouched buffer from passing as an empty result in the cases that expect
  // "".
  std::memset(buffer, '#', sizeof buffer);
  // The result is the caller's own buffer, not a pointer into the handle, so the text outlives
  // zpIniClose.
  EXPECT_EQ(zpIniGetString(ini, c.section, c.key, c.defaultValue, buffer, c.size), buffer);
  EXPECT_STREQ(buffer, c.expected);
  zpIniClose(ini);
}

// The blanks around the type line, the mixed case of [Zelta] and the backslash at the end of dbtmp
// are deliberate: the cases expect trimming, case-blind names and a backslash that neither escapes
// nor joins lines.
const std::string kProbe = "[lockmgr]\nname=LockManager1:2153\ntype = IP \n[Zelta]\ndbtmp=C:\\Work\\Tmp\\\n";

// The size counts the NUL: 5 leaves "Lock" and 1 leaves an empty text, and defaults are cut the
// same way. Of two equal keys the first wins, yet a section met again is still searched, so k is
// found under the later [S]. An empty value beats the default, which is why readTcpSettings
// restores its own.
INSTANTIATE_TEST_SUITE_P(Cases, ZpIni, ::testing::Values(
    IniCase{"plain", kProbe, "lockmgr", "name", "d", 48, "LockManager1:2153"},
    IniCase{"case-blind", kProbe, "LOCKMGR", "Name", "d", 48, "LockManager1:2153"},
    IniCase{"blanks trimmed", kProbe, "lockmgr", "type", "none", 12, "IP"},
    IniCase{"other section", kProbe, "zelta", "DBTMP", "d", 223, "C:\\Work\\Tmp\\"},
    IniCase{"key absent", kProbe, "lockmgr", "dbtmp", "none", 12, "none"},
    IniCase{"section absent", kProbe, "nosuch", "name", "LockManager", 48, "LockManager"},
    IniCase{"null default", kProbe, "lockmgr", "missing", nullptr, 12, ""},
    IniCase{"cut to the buffer", kProbe, "lockmgr", "name", "d", 5, "Lock"},
    IniCase{"default cut too", kProbe, "lockmgr", "missing", "abcdefgh", 4, "abc"},
    IniCase{"size one", kProbe, "lockmgr", "name", "d", 1, ""},
    IniCase{"comment line", "[s]\n;k=commented\n  ; k=also\n", "s", "k", "d", 12, "d"},
    IniCase{"semicolon inside a value", "[s]\nk=a ; b\n", "s", "k", "d", 12, "a ; b"},
    IniCase{"first of two wins", "[s]\nk=one\nk=two\n", "s", "k", "d", 12, "one"},
    IniCase{"section met twice", "[s]\na=1\n[t]\nk=x\n[S]\nk=2\n", "s", "k", "d", 12, "2"},
    IniCase{"empty value is a value", "[s]\nk=\n", "s", "k", "d", 12, ""},
    IniCase{"quotes dropped", "[s]\nk=\" spaced \"\n", "s", "k", "d", 12, " spaced "},
    IniCase{"single quotes dropped", "[s]\nk=' spaced '\n", "s", "k", "d", 12, " spaced "},
    IniCase{"unlike quotes kept", "[s]\nk='x\"\n", "s", "k", "d", 12, "'x\""},
    IniCase{"a lone quote kept", "[s]\nk='\n", "s", "k", "d", 12, "'"},
    IniCase{"equals inside a value", "[s]\nk=a=b\n", "s", "k", "d", 12, "a=b"},
    IniCase{"CRLF lines", "[s]\r\nk=v\r\n", "s", "k", "d", 12, "v"},
    IniCase{"blanks in the section line", "[ s ]\nk=v\n", "s", "k", "d", 12, "v"},
    IniCase{"byte order mark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "d", 12, "v"},
    IniCase{"key before any section", "k=v\n[s]\n", "s", "k", "d", 12, "d"},
    IniCase{"line without equals", "[s]\nk\n", "s", "k", "d", 12, "d"},
    IniCase{"no final newline", "[s]\nk=v", "s", "k", "d", 12, "v"},
    IniCase{"empty file", "", "s", "k", "d", 12, "d"}),
    [](const auto& info) {
      std::string name;
      // Test names take only letters, digits and underscores, so "CRLF lines" becomes CRLF_lines;
      // two cases must not become equal this way. The cast matters because isalnum is undefined
      // for negative values.
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// Opening a missing file gives null, and reading through null gives the default, so a caller can
// go without a check in between.
TEST(ZpIniHandle, MissingFileAndNullHandleGiveTheDefault) {
  zptest::ScopedWinRoot root;
  EXPECT_EQ(zpIniOpen((root.path() + "/absent.ini").c_str()), nullptr);
  EXPECT_EQ(zpIniOpen(nullptr), nullptr);
  EXPECT_EQ(zpIniOpen(root.path().c_str()), nullptr);  // a directory
  char buffer[8] = "x";
  EXPECT_STREQ(zpIniGetString(nullptr, "s", "k", "dflt", buffer, sizeof buffer), "dflt");
  EXPECT_EQ(zpIniGetString(nullptr, "s", "k", "dflt", nullptr, 8), nullptr);
  // The buffer still holds "dflt" from the first read, which shows whether this call wrote
  // anything.
  zpIniGetString(nullptr, "s", "k", "dflt", buffer, 0);
  EXPECT_STREQ(buffer, "dflt");  // size 0 writes nothing
  zpIniClose(nullptr);
}

}  // namespace
