/*
 * Checks the command-line splitting and the three text formatters by direct calls, with no service
 * or registry involved. Three tables of command lines feed one parameterised splitting test, and a
 * table of codes feeds the report test. The plain tests cover the built names and the cut at the
 * end of each buffer. The case types have their own PrintTo so that a failing case is shown by its
 * text or code.
 */
#include "host_names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct SplitCase {
  const char* commandLine;
  bool found;
  const char* argument;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << "[" << c.commandLine << "]"; }

class FirstArgument : public testing::TestWithParam<SplitCase> {};

TEST_P(FirstArgument, TakesTheArgumentAfterTheProgramName) {
  const SplitCase& c = GetParam();
  // Preset so that a result appended to old content, or never written, fails the comparison; the
  // case that expects an empty argument depends on this.
  std::string arg = "untouched";
  EXPECT_EQ(firstArgument(c.commandLine, &arg), c.found) << c.commandLine;
  // Where no argument is expected, the table's empty string is a filler and is not compared.
  if (c.found) {
    EXPECT_EQ(arg, c.argument) << c.commandLine;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ImagePaths, FirstArgument,
    testing::Values(
        // The dash after the closing quote belongs to the program name.
        SplitCase{"\"C:\\LockManager1\\lockhost.exe\"- LockManager1:2153", true,
                  "LockManager1:2153"},
        SplitCase{"\"C:\\LockManager\\lockhost.exe\"- LockManager", true, "LockManager"},
        SplitCase{"\"C:\\Program Files\\lm\\lockhost.exe\"- LM", true, "LM"},
        SplitCase{"\"\\lockhost.exe\"- LM", true, "LM"},
        SplitCase{"\"C:\\lm\\lockhost.exe\"-\tLM\tsecond", true, "LM"},
        SplitCase{"\"C:\\lm\\lockhost.exe\"-   LM  ", true, "LM"}));

// In a"b c"d the first quote switches quoting on, so the blank is kept, and the second switches it
// off: the result is ab cd. An unclosed quote takes the rest of the line.
INSTANTIATE_TEST_SUITE_P(
    Quoting, FirstArgument,
    testing::Values(SplitCase{"lockhost.exe \"Lock Manager\" x", true, "Lock Manager"},
                    SplitCase{"lockhost.exe a\"b c\"d", true, "ab cd"},
                    SplitCase{"lockhost.exe \"\"", true, ""},
                    SplitCase{"lockhost.exe \"unclosed arg", true, "unclosed arg"}));

INSTANTIATE_TEST_SUITE_P(
    NoArgument, FirstArgument,
    testing::Values(SplitCase{"", false, ""}, SplitCase{"lockhost.exe", false, ""},
                    SplitCase{"lockhost.exe   \t ", false, ""},
                    SplitCase{"\"C:\\lm\\lockhost.exe\"-", false, ""},
                    SplitCase{"\"C:\\Program Files\\lockhost.exe\"", false, ""},
                    // An unclosed quote runs the program name to the end.
                    SplitCase{"\"C:\\lm\\lockhost.exe - LM", false, ""}));

TEST(Names, ServiceNameAndKeyPathCarryTheIdentifier) {
  char svc[kSvcNameBytes];
  char key[kKeyPathBytes];
  buildServiceName(svc, "LockManager1:2153");
  buildKeyPath(key, "LockManager1:2153");
  EXPECT_STREQ(svc, "Zelta Embedded (LockManager1:2153)");
  EXPECT_STREQ(key,
               "Software\\Tarnwick\\Zelta Embedded\\Services\\Lock Manager - LockManager1:2153");
}

TEST(Names, OverlongTextsStayWithinTheirBuffers) {
  // 400 characters overflow either buffer whatever the prefix. The service name's prefix takes 16
  // of the 255 places, so 239 x's remain and the closing parenthesis is cut off.
  std::string huge(400, 'x');
  char svc[kSvcNameBytes];
  char key[kKeyPathBytes];
  buildServiceName(svc, huge.c_str());
  buildKeyPath(key, huge.c_str());
  // Buffers of 256 bytes with their NUL: the text is cut after 255 characters.
  EXPECT_EQ(std::string(svc), ("Zelta Embedded (" + huge).substr(0, 255));
  EXPECT_EQ(std::string(key),
            ("Software\\Tarnwick\\Zelta Embedded\\Services\\Lock Manager - " + huge).substr(0, 255));
}

struct ReportCase {
  const char* label;
  const char* message;
  int code;
  const char* text;
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.code; }

class Report : public testing::TestWithParam<ReportCase> {};

TEST_P(Report, IsLabelMessageAndCodeWithLetterL) {
  const ReportCase& c = GetParam();
  char text[kReportBytes];
  formatReport(text, c.label, c.message, c.code);
  EXPECT_STREQ(text, c.text);
}

// The code goes through a cast to unsigned, so -1 comes out as 4294967295; the l after it is
// literal text, not part of the conversion.
INSTANTIATE_TEST_SUITE_P(
    Codes, Report,
    testing::Values(
        ReportCase{"lockhostInit", "Maximum Lock Manager users value not set in registry", 2,
                   "lockhostInit Maximum Lock Manager users value not set in registry 2l"},
        ReportCase{"ServiceMain", "Lock Manager error", 5, "ServiceMain Lock Manager error 5l"},
        ReportCase{"ServiceMain", "SetServiceStatus() failure", 0,
                   "ServiceMain SetServiceStatus() failure 0l"},
        ReportCase{"x", "y", -1, "x y 4294967295l"}));

TEST(Report, AnOverlongMessageIsCutAt259Characters) {
  // The label and its blank take 12 of the 259 places, which leaves 247 m's; the code and its l
  // are lost.
  std::string message(600, 'm');
  char text[kReportBytes];
  formatReport(text, "ServiceMain", message.c_str(), 1);
  // A buffer of 260 bytes with its NUL.
  EXPECT_EQ(std::string(text), ("ServiceMain " + message).substr(0, 259));
}

}  // namespace
