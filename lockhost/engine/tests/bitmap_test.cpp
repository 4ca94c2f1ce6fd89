#include <gtest/gtest.h>

#include <vector>

#include "lock_engine.h"

namespace {

struct BitmapCase {
  std::vector<uint8_t> bytes;
  int32_t bits;
  int32_t count;
  int32_t first;
  int empty;  // over all the bytes
};

TEST(BitmapTest, CountFirstEmpty) {
  const BitmapCase cases[] = {
      {{0x80, 0x01}, 16, 2, 0, 0},
      {{0x80, 0x01}, 15, 1, 0, 0},  // bit 15 is the low bit of the second byte
      {{0x00, 0x01}, 16, 1, 15, 0},
      {{0x00, 0x01}, 15, 0, 15, 0},
      {{0x00, 0x00}, 16, 0, 16, 1},
      {{0x00, 0x00}, 0, 0, 0, 1},
      {{0x01}, 8, 1, 7, 0},
      {{0x40}, 8, 1, 1, 0},
      {{0xFF, 0xFF}, 9, 9, 0, 0},
      {{0x00, 0x00, 0x20}, 24, 1, 18, 0},
  };
  for (const BitmapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bits << " first byte " << int(c.bytes[0]));
    EXPECT_EQ(bitmapCount(c.bytes.data(), c.bits), c.count);
    EXPECT_EQ(bitmapFirst(c.bytes.data(), c.bits), c.first);
    EXPECT_EQ(bitmapEmpty(c.bytes.data(), int32_t(c.bytes.size())), c.empty);
  }
}

TEST(BitmapTest, SetTestClearUseMostSignificantBitFirst) {
  uint8_t map[2] = {0, 0};
  bitmapSet(map, 0);
  bitmapSet(map, 15);
  EXPECT_EQ(map[0], 0x80);
  EXPECT_EQ(map[1], 0x01);
  EXPECT_TRUE(bitmapTest(map, 15));
  EXPECT_FALSE(bitmapTest(map, 14));
  bitmapClear(map, 0);
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(bitmapEmpty(map, 1), 1);
  EXPECT_EQ(bitmapEmpty(map, 2), 0);
}

}  // namespace
