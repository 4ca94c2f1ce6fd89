/*
 * Checks the basic services of the C interface: startup, the two allocators, comparison, transport
 * names, environment, defaults, clock and counter seed. The tests share no state of their own and
 * free what they allocate, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "zeltaplat8.h"

namespace {

TEST(ZpBasics, StartupAndShutdownMayRepeat) {
  EXPECT_EQ(zpStartup(), 0);
  EXPECT_EQ(zpStartup(), 0);
  zpShutdown();
  zpShutdown();
}

TEST(ZpBasics, AllocBlockModes) {
  auto* zeroed = static_cast<unsigned char*>(zpAllocBlock(100, 0, ZP_ALLOC_ZEROED, nullptr, "tag"));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(zeroed[i], 0);
  zpFreeBlock(zeroed, 0);

  // Size 0 must still give a block, so that null is left to mean failure.
  void* empty = zpAllocBlock(0, 0, ZP_ALLOC_ZEROED, nullptr, nullptr);
  EXPECT_NE(empty, nullptr);
  zpFreeBlock(empty, 0);

  // The size passed is 0, so the length has to come from the text itself.
  auto* copy = static_cast<char*>(zpAllocBlock(0, 0, ZP_ALLOC_STRDUP, "C:\\DATA\\FILE.DAT", "path"));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "C:\\DATA\\FILE.DAT");
  zpFreeBlock(copy, 0);

  EXPECT_EQ(zpAllocBlock(0, 0, ZP_ALLOC_STRDUP, nullptr, nullptr), nullptr);
  // These modes are refused even with a good size and source.
  for (int mode : {0, 1, 4, -1}) EXPECT_EQ(zpAllocBlock(8, 0, mode, "x", nullptr), nullptr) << mode;
  zpFreeBlock(nullptr, 0);
}

TEST(ZpBasics, MessageBodies) {
  void* empty = zpMsgAlloc(0);
  EXPECT_NE(empty, nullptr);
  zpMsgFree(empty);
  EXPECT_EQ(zpMsgAlloc(-1), nullptr);
  auto* body = static_cast<char*>(zpMsgAlloc(30000));
  ASSERT_NE(body, nullptr);
  // Writing the whole body lets a memory checker notice one that is shorter than asked for.
  std::memset(body, 0x5a, 30000);
  zpMsgFree(body);
  zpMsgFree(nullptr);
}

TEST(ZpBasics, CompareCharsFoldsAsciiCaseOnly) {
  // n is the number of characters compared, not a text length: "abc" and "abd" are equal over 2
  // and differ over 3.
  struct Case {
    const char* a;
    const char* b;
    int n;
    int sign;
  } cases[] = {
      {"C:\\Data\\A.DAT", "c:\\DATA\\a.dat", 14, 0},
      {"abc", "abd", 2, 0},
      {"abc", "abd", 3, -1},
      {"abd", "ABC", 3, 1},
      {"", "", 0, 0},
      {"x", "y", 0, 0},
      {"a\0b", "a\0c", 3, -1},          // a NUL does not stop the comparison
      {"\xE6", "\xC6", 1, 1},           // bytes above 127 are not folded
      {"[", "a", 1, 1},                 // letters fold to upper case, so '[' sorts after 'a'
  };
  for (const Case& c : cases) {
    int r = zpCompareChars(c.a, c.b, c.n);
    // Only the sign is checked, so the library may return any magnitude: 32 and 1 both become 1,
    // -7 becomes -1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b << " / " << c.n;
  }
}

TEST(ZpBasics, TransportsByName) {
  // Both names, in either case, must give the same handle, so the pointers themselves are
  // compared.
  ZpTransport tcp = zpTransportByName("TCP");
  EXPECT_NE(tcp, nullptr);
  EXPECT_EQ(zpTransportByName("tcp"), tcp);
  EXPECT_EQ(zpTransportByName("IP"), tcp);
  EXPECT_EQ(zpTransportByName("ip"), tcp);
  // Names match whole and untrimmed: a trailing blank or an extra letter is enough to be refused.
  for (const char* unknown : {"General", "QNX", "none", "", "TCP ", "TCPX"}) {
    EXPECT_EQ(zpTransportByName(unknown), nullptr) << unknown;
  }
  EXPECT_EQ(zpTransportByName(nullptr), nullptr);
}

TEST(ZpBasics, EnvironmentAndDefaults) {
  setenv("ZP_BASICS_PROBE", "value", 1);
  EXPECT_STREQ(zpGetEnv("ZP_BASICS_PROBE"), "value");
  unsetenv("ZP_BASICS_PROBE");
  // An unset variable gives null, not an empty text.
  EXPECT_EQ(zpGetEnv("ZP_BASICS_PROBE"), nullptr);
  EXPECT_EQ(zpGetEnv(nullptr), nullptr);
  EXPECT_STREQ(zpDefaultLockMgrName(), "LockManager");
  EXPECT_STREQ(zpDefaultTempDir(), "C:\\TEMP\\");
}

// The bounds come from the monotonic clock read around it, never from a time budget.
TEST(ZpBasics, ClockMovesForwardInMilliseconds) {
  uint32_t first = zpClockMs();
  uint32_t later = zpClockMs();
  // Unsigned subtraction holds across the wrap: from 4294967290 to 4 it gives 10. A clock that
  // stepped back would give a huge value and fail.
  EXPECT_LT(static_cast<uint32_t>(later - first), 1000u * 60u);  // modulo 2^32

  auto before = std::chrono::steady_clock::now();
  first = zpClockMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  later = zpClockMs();
  auto after = std::chrono::steady_clock::now();
  uint32_t passed = later - first;
  auto measured = std::chrono::duration_cast<std::chrono::milliseconds>(after - before).count();
  EXPECT_GE(passed, 50u);
  // The extra 1 allows for truncation: readings at 10.9 and 61.0 ms count as 10 and 61, so 51 is
  // reported where 50.1 ms passed and measured may be 50. The lower bound needs no such allowance.
  EXPECT_LE(passed, static_cast<uint32_t>(measured) + 1);
}

TEST(ZpBasics, CounterSeedVaries) {
  std::set<int32_t> seeds;
  for (int i = 0; i < 20; ++i) {
    // The seeds need not all differ; one change in 20 calls is enough. The pause gives a seed
    // taken from the time a chance to move.
    seeds.insert(zpCounterSeed());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(seeds.size(), 1u);
}

}  // namespace
