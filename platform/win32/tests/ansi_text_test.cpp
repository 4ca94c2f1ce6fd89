/*
 * Checks the conversion between the ANSI code page and UTF-8 in both directions, and what becomes
 * of text that has no counterpart.
 */
#include <gtest/gtest.h>

#include "win32/ansi_text.h"

TEST(AnsiText, NorwegianLettersRoundTrip) {
  const std::string ansi = "\xE5\xF8\xE6\xC5\xD8\xC6";  // å ø æ Å Ø Æ
  const std::string utf8 = "\u00E5\u00F8\u00E6\u00C5\u00D8\u00C6";
  EXPECT_EQ(win32AnsiToUtf8(ansi), utf8);
  EXPECT_EQ(win32Utf8ToAnsi(utf8), ansi);
}

TEST(AnsiText, CodePageSpecialsMapBothWays) {
  struct Case {
    const char* ansi;
    const char* utf8;
  } cases[] = {{"\x80", "\u20AC"}, {"\x8A", "\u0160"}, {"\x9F", "\u0178"}, {"\xA7", "\u00A7"}, {"\xB4", "\u00B4"}};
  for (const Case& c : cases) {
    EXPECT_EQ(win32AnsiToUtf8(c.ansi), c.utf8);
    EXPECT_EQ(win32Utf8ToAnsi(c.utf8), c.ansi);
  }
}

TEST(AnsiText, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  EXPECT_EQ(win32Utf8ToAnsi("a\u0416b\U0001F600c"), "a?b?c");
  // The literal is split because a hex escape takes every hex digit after it, so "\xFFb" would be
  // read as one character.
  EXPECT_EQ(win32Utf8ToAnsi("a\xFF" "b"), "a?b");  // not UTF-8 at all
  EXPECT_EQ(win32Utf8ToAnsi("a\xC3"), "a?");      // cut short
}
