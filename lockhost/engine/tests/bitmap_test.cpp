/*
 * Checks the bitmap helpers against maps worked out by hand, in which bit 0 is the high bit of
 * byte 0 and bit 15 the low bit of byte 1. Counting and searching take their limit in bits, while
 * the emptiness check takes bytes. A search that finds nothing returns its bit limit, so callers
 * compare the result with that limit and not with -1.
 */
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

// Long maps, where whole words are counted and passed over at once.
TEST(BitmapTest, LongMapsCountAndFindEveryBit) {
  // 41 bytes are 328 bits, one byte more than five 8-byte words, so a word-wise scan still has a
  // byte left over; bit 327 lies in it.
  std::vector<uint8_t> map(41, 0);
  const std::vector<int32_t> set = {3, 70, 71, 200, 255, 256, 321, 327};
  for (int32_t i : set) bitmapSet(map.data(), i);
  EXPECT_EQ(bitmapCount(map.data(), 328), 8);
  // A limit of 327 leaves out bit 327, so 7 remain; a limit of 256 also leaves out 256 and 321, so
  // 5 remain.
  EXPECT_EQ(bitmapCount(map.data(), 327), 7);
  EXPECT_EQ(bitmapCount(map.data(), 256), 5);
  EXPECT_EQ(bitmapEmpty(map.data(), 41), 0);
  EXPECT_EQ(bitmapEmpty(map.data() + 41 - 8, 8), 0);
  std::vector<uint8_t> zeros(41, 0);
  EXPECT_EQ(bitmapEmpty(zeros.data(), 41), 1);
  zeros[40] = 0x01;
  EXPECT_EQ(bitmapEmpty(zeros.data(), 41), 0);
  EXPECT_EQ(bitmapFirst(zeros.data(), 328), 327);
  // Here 327 means nothing was found below the limit, though the line above gets the same number
  // for a real bit.
  EXPECT_EQ(bitmapFirst(zeros.data(), 327), 327);
}

// A map that ends inside its last word: that word's whole bytes and its partial byte are each
// counted once.
TEST(BitmapTest, CountsTheLastBitOfAMapEndingInsideAWord) {
  for (int32_t bits = 56; bits <= 64; ++bits) {
    SCOPED_TRACE(testing::Message() << "bits " << bits);
    std::vector<uint8_t> map(8, 0);
    bitmapSet(map.data(), bits - 1);
    EXPECT_EQ(bitmapCount(map.data(), bits), 1);
    bitmapSet(map.data(), 0);
    EXPECT_EQ(bitmapCount(map.data(), bits), 2);
  }
}

TEST(BitmapTest, NextFindsTheLowestSetBitFromWhereItStarts) {
  std::vector<uint8_t> map(41, 0);
  for (int32_t i : {3, 70, 71, 200, 255, 256, 321, 327}) bitmapSet(map.data(), i);
  struct Case {
    int32_t from, bits, next;
  };
  // A negative start counts as 0 and a start past the limit gives the limit. With {4, 70, 70}, bit
  // 70 is set but lies outside the 70 bits searched.
  const Case cases[] = {
      {0, 328, 3},     {3, 328, 3},     {4, 328, 70},   {71, 328, 71},  {72, 328, 200},
      {201, 328, 255}, {256, 328, 256}, {257, 328, 321}, {322, 328, 327}, {328, 328, 328},
      {322, 327, 327}, {4, 70, 70},     {-5, 328, 3},   {400, 328, 328},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " bits " << c.bits);
    EXPECT_EQ(bitmapNext(map.data(), c.from, c.bits), c.next);
  }
  std::vector<int32_t> walked;
  // The search includes its starting bit, so the walk must go on from i + 1 or it would find the
  // same bit again.
  for (int32_t i = bitmapNext(map.data(), 0, 328); i < 328; i = bitmapNext(map.data(), i + 1, 328))
    walked.push_back(i);
  EXPECT_EQ(walked, (std::vector<int32_t>{3, 70, 71, 200, 255, 256, 321, 327}));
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
