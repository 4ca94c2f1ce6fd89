/*
 * Checks a path table that keeps a path as one or two nodes, a directory part ending in a
 * backslash and a leaf under it, with their texts NUL-terminated in a byte pool. The fixture gives
 * a test its own table, and its helpers intern, look up and read back paths by node index.
 * Interning takes a reference on the leaf and its directory, nameRelease drops them, and a node at
 * zero can be reused while its text stays in the pool until compaction. Small starting sizes force
 * growth or compaction at known byte counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_invariants.h"
#include "lock_engine.h"
#include "name_table.h"
#include "zp_test_double.h"

namespace {

class NameTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zptest::reset();
    init(16, 320);
  }
  void TearDown() override {
    nameTableFree(t);
    EXPECT_EQ(zptest::liveBlocks(), 0);
  }
  // Also called in mid-test to get chosen sizes. The old blocks must be freed before ctx is
  // overwritten, since the assignment wipes the table's pointers to them. On the first call ctx is
  // still zeroed, so nameTableFree has to accept an empty table.
  void init(int32_t nodes, uint32_t bytes) {
    nameTableFree(t);
    ctx = LockMgrContext{};
    ASSERT_EQ(nameTableInit(t, nodes, bytes), 0);
  }
  int32_t intern(const std::string& s) { return nameIntern(t, s.c_str()); }
  int32_t lookup(const std::string& s) { return nameLookup(t, s.c_str()); }
  std::string full(int32_t i) { return nameFullPath(t, i); }
  // There is no bounds check: the -1 of a failed intern would read before the array.
  uint16_t refs(int32_t i) { return t->nodes[i].refCount; }
  // Covers free nodes too, so a stray reference on an unrelated node shows up in a comparison. The
  // length follows nodeCapacity, so snapshots from before and after growth must be cut to one size
  // first.
  std::vector<uint16_t> allRefs() {
    std::vector<uint16_t> r;
    for (int32_t i = 0; i < t->nodeCapacity; ++i) r.push_back(t->nodes[i].refCount);
    return r;
  }
  void expectConsistent() { EXPECT_EQ(checkNameTableInvariants(t), ""); }

  LockMgrContext ctx{};
  NameTable* t = &ctx.names;
};

// --- Hash ---------------------------------------------------------------------------------

TEST(NameHashTest, Values) {
  struct Case {
    std::string text;
    int32_t hash;
  };
  // The one-character rows show the weight of position 0, 22037: "A" gives 65 * 22037 = 1432405.
  // Byte 0x80 counts as 0xFF80, 65408 * 22037 = 1441396096, so bytes from 0x80 up enter
  // sign-extended to 16 bits.
  const Case cases[] = {
      {"", 0},
      {"abc", 4094322},
      {"ABC", 4094322},
      {"\xE9", 1443709981},
      {"\x80", 1441396096},
      {"A", 1432405},
      {"AAAAAAAAAAAAAA", 10887045},     // position 13 weighs like position 0
      {"z{", 4570143},                  // only letters fold
      {std::string(40, '\xFF'), -23199397},  // wraps past 32 bits
      {"C:\\data\\", 9213627},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nameHash(c.text.data(), int32_t(c.text.size())), c.hash);
  }
}

// --- Interning and lookup -----------------------------------------------------------------------

TEST_F(NameTableTest, SamePathTwiceIsOneIndex) {
  const int32_t a = intern("C:\\data\\a.dbf");
  ASSERT_GE(a, 0);
  EXPECT_EQ(intern("C:\\data\\a.dbf"), a);
  const int32_t dir = t->nodes[a].parent;
  ASSERT_GE(dir, 0);
  // The second intern raised the leaf and the directory alike, so a directory counts the
  // references taken through its leaves, not its distinct leaves.
  EXPECT_EQ(refs(a), 2);
  EXPECT_EQ(refs(dir), 2);
  EXPECT_EQ(full(a), "C:\\data\\a.dbf");
  EXPECT_EQ(full(dir), "C:\\data\\");
  EXPECT_EQ(lookup("C:\\data\\a.dbf"), a);
  expectConsistent();
}

TEST_F(NameTableTest, LeavesShareTheirDirectoryNode) {
  const int32_t a = intern("C:\\data\\a.dbf");
  const int32_t b = intern("C:\\data\\b.dbf");
  const int32_t dir = t->nodes[a].parent;
  EXPECT_NE(a, b);
  EXPECT_EQ(t->nodes[b].parent, dir);
  EXPECT_EQ(refs(dir), 2);
  EXPECT_EQ(intern("C:\\data\\"), dir);  // the directory as a path of its own
  // Two through the leaves and one for the directory's own path. The releases below take it to 2,
  // 1 and 0, so it outlives its own release while a leaf still needs it.
  EXPECT_EQ(refs(dir), 3);
  nameRelease(t, dir);
  nameRelease(t, a);
  nameRelease(t, b);
  EXPECT_EQ(refs(a), 0);
  EXPECT_EQ(refs(b), 0);
  EXPECT_EQ(refs(dir), 0);
  EXPECT_EQ(lookup("C:\\data\\a.dbf"), -1);
  EXPECT_EQ(lookup("C:\\data\\"), -1);
  EXPECT_EQ(t->freedBytes, 0u);
  expectConsistent();
}

TEST_F(NameTableTest, Splitting) {
  struct Case {
    std::string path;
    std::string dir;  // "" for a one-part path
    std::string leaf;
  };
  // The cut falls after the last backslash, which stays with the directory. When that backslash
  // ends the path there is no leaf, and the whole path is one part without a parent.
  const Case cases[] = {
      {"a.dbf", "", "a.dbf"},
      {"C:\\x\\a.dbf", "C:\\x\\", "a.dbf"},
      {"\\a", "\\", "a"},
      {"C:\\data\\", "", "C:\\data\\"},
      {"\\", "", "\\"},
      {"x\\\\y", "x\\\\", "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    init(16, 320);
    const int32_t i = intern(c.path);
    ASSERT_GE(i, 0);
    EXPECT_EQ(full(i), c.path);
    const NameNode& node = t->nodes[i];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->pool) + node.poolOffset), c.leaf);
    EXPECT_EQ(node.length, c.leaf.size() + 1);
    if (c.dir.empty()) {
      EXPECT_EQ(node.parent, -1);
    } else {
      ASSERT_GE(node.parent, 0);
      EXPECT_EQ(full(node.parent), c.dir);
      EXPECT_EQ(t->nodes[node.parent].parent, -1);
      EXPECT_LT(node.parent, i);  // the directory part takes the lower node
    }
    expectConsistent();
  }
}

TEST_F(NameTableTest, RootAndLeafOfTheSameTextAreDifferentNodes) {
  const int32_t root = intern("a.dbf");
  const int32_t leaf = intern("C:\\x\\a.dbf");
  EXPECT_NE(root, leaf);
  EXPECT_EQ(t->nodes[root].parent, -1);
  EXPECT_NE(t->nodes[leaf].parent, -1);
  EXPECT_EQ(lookup("a.dbf"), root);
  EXPECT_EQ(lookup("C:\\x\\a.dbf"), leaf);
  // The leaf text exists, but not under this directory, so a lookup has to match the parent as
  // well as the text.
  EXPECT_EQ(lookup("C:\\y\\a.dbf"), -1);
  EXPECT_EQ(lookup("C:\\x\\"), t->nodes[leaf].parent);
}

TEST_F(NameTableTest, LengthLimits) {
  // 127 + 1 + 127 = 255 characters, split into parts of 128 and 127. A path may have 255
  // characters but a single part only 254, so the same total is refused without a backslash or
  // with only a closing one.
  const std::string mid = std::string(127, 'd') + "\\" + std::string(127, 'f');
  struct Case {
    std::string name;
    std::string path;
    bool interned;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"255 with a backslash inside", mid, true},
      {"255 without a backslash", std::string(255, 'a'), false},
      {"255 ending with a backslash", std::string(254, 'a') + "\\", false},
      {"254 without a backslash", std::string(254, 'a'), true},
      {"256 with a backslash", std::string(128, 'd') + "\\" + std::string(127, 'f'), false},
      {"256 without a backslash", std::string(256, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    init(16, 320);
    const auto before = allRefs();
    const int32_t i = intern(c.path);
    if (c.interned) {
      ASSERT_GE(i, 0);
      EXPECT_EQ(full(i), c.path);
      EXPECT_EQ(lookup(c.path), i);
    } else {
      EXPECT_EQ(i, -1);
      EXPECT_EQ(allRefs(), before);
      EXPECT_EQ(lookup(c.path), -1);
    }
  }
  EXPECT_EQ(lookup(std::string(300, 'a')), -1);
}

TEST_F(NameTableTest, LookupIsCaseBlindThroughTheComparison) {
  const int32_t i = intern("C:\\Data\\A.dbf");
  EXPECT_EQ(lookup("c:\\data\\a.DBF"), i);
  EXPECT_EQ(intern("C:\\DATA\\a.dbf"), i);
  EXPECT_EQ(refs(i), 2);
  EXPECT_EQ(full(i), "C:\\Data\\A.dbf");  // the first spelling is kept
}

TEST_F(NameTableTest, ReleasedNodeIsReusedAtTheLowestIndex) {
  const int32_t a = intern("a");
  const int32_t b = intern("b");
  const int32_t c = intern("c");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 2);
  nameRelease(t, b);
  EXPECT_EQ(lookup("b"), -1);
  EXPECT_EQ(full(b), "");
  EXPECT_EQ(intern("d"), 1);
  EXPECT_EQ(full(c), "c");
  expectConsistent();
}

TEST_F(NameTableTest, ReleaseOfNothingChangesNothing) {
  const int32_t a = intern("C:\\data\\a.dbf");
  const auto before = allRefs();
  const uint32_t freed = t->freedBytes;
  for (int32_t index : {-1, -7, t->nodeCapacity, 1000}) nameRelease(t, index);
  EXPECT_EQ(allRefs(), before);
  EXPECT_EQ(t->freedBytes, freed);
  nameRelease(t, a);
  nameRelease(t, a);  // already free: no second drop on the directory
  // The freed node still holds its parent index. A second release that went on to the directory
  // would take its 16-bit count from 0 to 65535.
  EXPECT_EQ(refs(t->nodes[a].parent), 0);
  EXPECT_EQ(t->freedBytes, 0u);
  expectConsistent();
}

TEST_F(NameTableTest, FullPathAndShortForm) {
  const int32_t two = intern("C:\\data\\a.dbf");
  const int32_t one = intern("a.dbf");
  const int32_t dir = intern("C:\\logs\\");
  struct Case {
    int32_t index;
    int16_t full;
    std::string text;
  };
  // With full 0 the result is what follows the last backslash. The directory path therefore gives
  // an empty string, although its node holds text of its own.
  const Case cases[] = {
      {two, 0, "a.dbf"}, {two, 1, "C:\\data\\a.dbf"}, {one, 0, "a.dbf"}, {one, 1, "a.dbf"},
      {dir, 0, ""},      {dir, 1, "C:\\logs\\"},      {-1, 0, ""},       {-1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << " full " << c.full);
    EXPECT_EQ(std::string(nameShortForm(&ctx, c.index, c.full)), c.text);
  }
  EXPECT_EQ(full(-1), "");
}

// --- Reference limit ------------------------------------------------------------------------

TEST_F(NameTableTest, ReferenceCountNeverWraps) {
  struct Case {
    const char* name;
    const char* existing;  // interned first
    const char* pinned;    // its node is set to 65535 references
    const char* interned;  // then this is interned
  };
  // One more reference would wrap the 16-bit count from 65535 to 0 and make a node in use look
  // free. When the directory is the one at the limit, the leaf must stay unchanged too, and a new
  // leaf may leave neither a reference nor pool bytes behind.
  const Case cases[] = {
      {"root at the limit", "a.dbf", "a.dbf", "a.dbf"},
      {"leaf at the limit", "C:\\d\\a.dbf", "C:\\d\\a.dbf", "C:\\d\\a.dbf"},
      {"directory at the limit, same leaf", "C:\\d\\a.dbf", "C:\\d\\", "C:\\d\\a.dbf"},
      {"directory at the limit, new leaf", "C:\\d\\a.dbf", "C:\\d\\", "C:\\d\\b.dbf"},
      {"directory at the limit, as a path", "C:\\d\\a.dbf", "C:\\d\\", "C:\\d\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    init(16, 320);
    ASSERT_GE(intern(c.existing), 0);
    t->nodes[lookup(c.pinned)].refCount = 65535;
    const auto before = allRefs();
    const uint32_t used = t->poolUsed;
    EXPECT_EQ(intern(c.interned), -1);
    EXPECT_EQ(allRefs(), before);
    EXPECT_EQ(t->poolUsed, used);
  }
}

// --- Growth and compaction ---------------------------------------------------------------------

TEST_F(NameTableTest, FullNodeArrayGrowsBy32KeepingIndexes) {
  init(3, 100);
  EXPECT_EQ(intern("a"), 0);
  EXPECT_EQ(intern("C:\\b"), 2);  // directory node 1, leaf 2
  // Nodes 0 to 2 fill the array, so this call grows it to 3 + 32 = 35. Earlier indexes must stay
  // valid because users of the table, such as a session's logName, store indexes.
  EXPECT_EQ(intern("c"), 3);
  EXPECT_EQ(t->nodeCapacity, 35);
  EXPECT_EQ(full(0), "a");
  EXPECT_EQ(full(2), "C:\\b");
  EXPECT_EQ(full(3), "c");
  EXPECT_EQ(lookup("C:\\b"), 2);
  expectConsistent();
}

TEST_F(NameTableTest, NewDirectoryTakesTheLastFreeNodeAndTheLeafGrows) {
  init(2, 100);
  EXPECT_EQ(intern("x"), 0);
  // The directory takes node 1, the last one free, and the array then grows to 34 within the same
  // call, so the new directory and the link to it must survive the growth.
  const int32_t leaf = intern("C:\\d\\e");
  EXPECT_EQ(leaf, 2);
  EXPECT_EQ(t->nodes[leaf].parent, 1);
  EXPECT_EQ(t->nodeCapacity, 34);
}

TEST_F(NameTableTest, FullPoolCompactsDeadTextsAway) {
  init(8, 20);
  const int32_t a = intern("aaaa");
  const int32_t b = intern("bbbb");
  const int32_t c = intern("cccc");
  nameRelease(t, b);
  // Three texts of 5 bytes use 15 of 20, and this one needs 7, so 22 does not fit. Dropping "bbbb"
  // moves "cccc" from offset 10 to 5 and leaves 10 + 7 = 17 in use. Pool offsets change in a
  // compaction, node indexes do not.
  const int32_t d = intern("dddddd");
  ASSERT_GE(d, 0);
  EXPECT_EQ(t->poolCapacity, 20u);
  EXPECT_EQ(t->poolUsed, 17u);
  EXPECT_EQ(t->nodes[a].poolOffset, 0u);
  EXPECT_EQ(t->nodes[c].poolOffset, 5u);
  EXPECT_EQ(t->nodes[d].poolOffset, 10u);
  EXPECT_EQ(full(a), "aaaa");
  EXPECT_EQ(full(c), "cccc");
  EXPECT_EQ(full(d), "dddddd");
  EXPECT_EQ(lookup("cccc"), c);
  expectConsistent();

  // Nothing dead left: the pool grows.
  const int32_t e = intern("eeee");
  EXPECT_EQ(t->poolCapacity, 1044u);
  EXPECT_EQ(t->nodes[e].poolOffset, 17u);
  EXPECT_EQ(full(a), "aaaa");
  EXPECT_EQ(full(d), "dddddd");
  expectConsistent();
}

TEST_F(NameTableTest, CompactionKeepsTwoPartPaths) {
  init(8, 24);
  const int32_t x = intern("x\\a");   // "x\" 3 bytes, "a" 2 bytes
  const int32_t y = intern("yyyy");   // 5
  const int32_t z = intern("x\\bb");  // leaf "bb" 3
  nameRelease(t, y);
  // 3 + 2 + 5 + 3: the 5 bytes of the released text still count as used. Compaction removes them,
  // which leaves 8 + 12 = 20 after the next intern.
  EXPECT_EQ(t->poolUsed, 13u);
  const int32_t w = intern("wwwwwwwwwww");  // 12 bytes: 25 > 24, compaction makes room
  ASSERT_GE(w, 0);
  EXPECT_EQ(t->poolCapacity, 24u);
  EXPECT_EQ(t->poolUsed, 20u);
  EXPECT_EQ(full(x), "x\\a");
  EXPECT_EQ(full(z), "x\\bb");
  EXPECT_EQ(full(w), "wwwwwwwwwww");
  expectConsistent();
}

TEST_F(NameTableTest, PoolOfOnlyDeadTextGrowsWithoutCompacting) {
  init(8, 10);
  nameRelease(t, intern("aaaa"));
  nameRelease(t, intern("bbbb"));
  EXPECT_EQ(t->freedBytes, 0u);
  EXPECT_EQ(t->poolUsed, 10u);
  // This needs 3 bytes with all 10 in use. Since freedBytes is 0 no compaction is tried, and the
  // text goes behind the dead ones in the larger pool.
  const int32_t c = intern("cc");
  EXPECT_EQ(t->poolCapacity, 1034u);
  EXPECT_EQ(t->nodes[c].poolOffset, 10u);
  EXPECT_EQ(t->poolUsed, 13u);
  EXPECT_EQ(full(c), "cc");
}

// The longest part a path can have, 254 characters, needs L = 255 bytes with its NUL; the pool is
// compacted first only when freedBytes is at least L mod 256 = 255.
TEST_F(NameTableTest, LongestPartCompactsOnlyWhenFreedBytesReachLMod256) {
  const std::string longest(254, 'p');
  struct Case {
    const char* name;
    bool keepLive;  // a live text beside the dead one: freedBytes runs far above 255
    uint32_t capacity, offset;
  };
  // In the first row 41 dead bytes + 255 = 296, over 290, so the text lands at 41 in a larger
  // pool. In the second, 11 live + 41 dead + 255 = 307 is over 300, but without the dead bytes 266
  // fits.
  const Case cases[] = {
      {"only dead text: freedBytes 0, the pool grows", false, 290 + 1024, 41},
      {"dead and live text: compacted in place", true, 300, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    init(8, c.keepLive ? 300 : 290);
    if (c.keepLive) {
      ASSERT_GE(intern(std::string(10, 'b')), 0);
    }
    nameRelease(t, intern(std::string(40, 'a')));
    ASSERT_GT(t->poolUsed + 255, t->poolCapacity);
    const int32_t p = intern(longest);
    ASSERT_GE(p, 0);
    EXPECT_EQ(t->nodes[p].length, 255);
    EXPECT_EQ(t->poolCapacity, c.capacity);
    EXPECT_EQ(t->nodes[p].poolOffset, c.offset);
    EXPECT_EQ(full(p), longest);
    expectConsistent();
  }
}

// --- Allocation failures ---------------------------------------------------------------------

struct FailureCase {
  const char* name;
  int32_t nodes;
  uint32_t bytes;
  std::vector<std::string> before;  // interned first
  std::string path;
};

TEST_F(NameTableTest, AllocationFailureAtEveryStepChangesNoReference) {
  // The rows differ in how far the call has come when memory runs out. In the last, "aaaa" takes 5
  // of the 9 bytes and the directory the other 4, so the pool must grow for the leaf when the
  // directory is already placed.
  const FailureCase cases[] = {
      {"existing one-part", 8, 100, {"a.dbf"}, "a.dbf"},
      {"existing two-part", 8, 100, {"C:\\d\\a.dbf"}, "C:\\d\\a.dbf"},
      {"new one-part", 8, 100, {"a.dbf"}, "b.dbf"},
      {"new leaf, existing directory", 8, 100, {"C:\\d\\a.dbf"}, "C:\\d\\b.dbf"},
      {"new leaf and directory", 8, 100, {"a.dbf"}, "C:\\d\\a.dbf"},
      {"node array grows", 2, 100, {"a", "b"}, "c"},
      {"node array grows for the leaf", 3, 100, {"a", "b"}, "C:\\d\\e"},
      {"pool grows", 8, 6, {"aaaa"}, "bbbb"},
      {"pool grows for the leaf", 8, 9, {"aaaa"}, "C:\\bbbb"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepare = [&] {
      init(c.nodes, c.bytes);
      for (const std::string& p : c.before) ASSERT_GE(intern(p), 0);
    };
    prepare();
    const long start = zptest::allocationCalls();
    const int32_t expected = intern(c.path);
    ASSERT_GE(expected, 0);
    // The run without a failure counts the allocations this call makes. The loop then fails each
    // of them in turn on a freshly prepared table.
    const long steps = zptest::allocationCalls() - start;
    const auto afterSuccess = allRefs();
    for (long n = 1; n <= steps; ++n) {
      SCOPED_TRACE(n);
      prepare();
      const auto before = allRefs();
      zptest::failAllocation(int(n));
      EXPECT_EQ(intern(c.path), -1);
      zptest::failAllocation(0);
      auto now = allRefs();
      // A call that fails late may already have enlarged the node array. Only the old nodes are
      // compared here, and the loop below checks that added ones carry no reference.
      now.resize(before.size());
      EXPECT_EQ(now, before);
      for (int32_t i = int32_t(before.size()); i < t->nodeCapacity; ++i) EXPECT_EQ(refs(i), 0);
      for (const std::string& p : c.before) EXPECT_GE(lookup(p), 0) << p;
      expectConsistent();
      // The table still works, and gives the same index as without the failure.
      EXPECT_EQ(intern(c.path), expected);
      now = allRefs();
      now.resize(afterSuccess.size());
      EXPECT_EQ(now, afterSuccess);
    }
    EXPECT_LE(zptest::liveBlocks(), 2);  // only the node array and the pool
  }
}

TEST_F(NameTableTest, LookupWithoutMemoryFindsNothing) {
  const int32_t a = intern("C:\\d\\a.dbf");
  zptest::failAllocation(1);
  // A lookup allocates too, and running out of memory gives the same -1 as an unknown path. The
  // armed failure is used up by this call, so the next one succeeds.
  EXPECT_EQ(lookup("C:\\d\\a.dbf"), -1);
  EXPECT_EQ(lookup("C:\\d\\a.dbf"), a);
}

TEST_F(NameTableTest, InitFailureKeepsWhatWasAllocatedForFree) {
  nameTableFree(t);
  ctx = LockMgrContext{};
  zptest::failAllocation(1);
  EXPECT_EQ(nameTableInit(t, 4, 80), 3);
  EXPECT_EQ(zptest::liveBlocks(), 0);
  nameTableFree(t);
  ctx = LockMgrContext{};
  zptest::failAllocation(2);
  // The node array is allocated first and stays in the table when the pool allocation fails, so a
  // caller must run nameTableFree even after an init that returned 3.
  EXPECT_EQ(nameTableInit(t, 4, 80), 3);
  EXPECT_EQ(t->nodeCapacity, 4);
  EXPECT_EQ(zptest::liveBlocks(), 1);
  nameTableFree(t);
  EXPECT_EQ(zptest::liveBlocks(), 0);
  zptest::failAllocation(0);
  ASSERT_EQ(nameTableInit(t, 4, 80), 0);
}

}  // namespace
