/*
 * Checks that ToQt and FromQt carry bytes to toolkit text and back without loss, for Norwegian
 * letters and for one string holding the bytes 1 to 255.
 */
#include <gtest/gtest.h>

#include <QString>

#include "vcl/ansi.h"

using namespace vcl;

TEST(Ansi, NorwegianLettersRoundTrip) {
  const std::string ansi = "\xE5\xF8\xE6\xC5\xD8\xC6";  // å ø æ Å Ø Æ
  QString q = ToQt("K\xF8-st\xF8rrelse " + ansi);
  EXPECT_EQ(q, QString::fromUtf8("K\u00F8-st\u00F8rrelse \u00E5\u00F8\u00E6\u00C5\u00D8\u00C6"));
  EXPECT_EQ(FromQt(q), "K\xF8-st\xF8rrelse " + ansi);
}

TEST(Ansi, EveryByteSurvivesTheToolkit) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(FromQt(ToQt(all)), all);
}
