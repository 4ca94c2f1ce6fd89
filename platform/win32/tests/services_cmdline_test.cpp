// Windows command-line rules, as StartServiceA and GetCommandLineA apply them.
#include <gtest/gtest.h>

#include "../src/services_runtime.h"

namespace {

using win32svc::commandLineProgram;
using win32svc::joinCommandLine;
using win32svc::splitCommandLine;
using Args = std::vector<std::string>;

TEST(ServicesCommandLine, SplitsAsWindowsDoes) {
  struct Case {
    const char* line;
    const char* program;
    Args args;
  };
  const Case cases[] = {
      // The dash after the closing quote stays with the program name in argv[0].
      {R"("C:\LM 1\lockhost.exe"- LockManager1:2153)", R"(C:\LM 1\lockhost.exe)",
       {R"(C:\LM 1\lockhost.exe-)", "LockManager1:2153"}},
      {R"(C:\bin\svc.exe  a	b)", R"(C:\bin\svc.exe)", {R"(C:\bin\svc.exe)", "a", "b"}},
      {R"("\lockhost.exe")", R"(\lockhost.exe)", {R"(\lockhost.exe)"}},
      {R"(p "two words" a"b c"d)", "p", {"p", "two words", "ab cd"}},
      {R"(p \\server\x a\\\"b "c\\" "d""e")", "p", {"p", R"(\\server\x)", R"(a\"b)", R"(c\)", R"(d"e)"}},
      {R"(p "")", "p", {"p", ""}},
      {R"("unterminated)", "unterminated", {"unterminated"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commandLineProgram(c.line), c.program) << c.line;
    // The doubled quote inside "d""e" yields one literal quote, and "" still counts as an
    // argument.
    EXPECT_EQ(splitCommandLine(c.line), c.args) << c.line;
  }
}

TEST(ServicesCommandLine, JoinedArgumentsSplitBack) {
  // The empty string has to be quoted to survive as an argument, and a backslash before a closing
  // quote has to be doubled.
  const Args args = {"/opt/my prog", "plain", "", "two words", R"(quote"inside)", R"(trail\)",
                     R"(trail space\ )", R"(back\\slash)"};
  EXPECT_EQ(splitCommandLine(joinCommandLine(args)), args);
}

}  // namespace
