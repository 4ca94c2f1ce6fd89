#include "engine_invariants.h"

#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "zeltaplat8.h"

namespace {

class Failure {
 public:
  template <typename T>
  Failure& operator<<(const T& v) {
    text_ << v;
    return *this;
  }
  std::string str() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

#define CHECK_OR_FAIL(cond, what)                              \
  do {                                                         \
    if (!(cond)) return (Failure() << what).str();             \
  } while (0)

// Bits past the last valid index of a bitmap stay clear.
bool tailClear(const uint8_t* map, int bits, int bytes) {
  for (int i = bits; i < bytes * 8; ++i)
    if (bitmapTest(map, i)) return false;
  return true;
}

bool validLockState(int16_t s) {
  return s == 'f' || s == 'r' || s == 'R' || s == 'w' || s == 'x' || s == 'X';
}

}  // namespace

std::string checkNameTableInvariants(const NameTable* t) {
  CHECK_OR_FAIL(t->nodeCapacity >= 0, "name table: negative node capacity");
  CHECK_OR_FAIL(t->poolUsed <= t->poolCapacity, "name table: poolUsed " << t->poolUsed
                                                    << " above poolCapacity " << t->poolCapacity);
  if (t->nodeCapacity > 0) CHECK_OR_FAIL(t->nodes != nullptr, "name table: no node array");
  if (t->poolCapacity > 0) CHECK_OR_FAIL(t->pool != nullptr, "name table: no pool");

  uint64_t liveBytes = 0;
  std::vector<uint32_t> leafRefs(static_cast<size_t>(t->nodeCapacity), 0);
  for (int32_t i = 0; i < t->nodeCapacity; ++i) {
    const NameNode& n = t->nodes[i];
    if (n.refCount == 0) continue;
    CHECK_OR_FAIL(n.length >= 2, "name node " << i << ": length " << int(n.length));
    CHECK_OR_FAIL(uint64_t(n.poolOffset) + n.length <= t->poolUsed,
                  "name node " << i << ": text outside the used pool");
    const char* text = reinterpret_cast<const char*>(t->pool + n.poolOffset);
    CHECK_OR_FAIL(text[n.length - 1] == '\0' && std::strlen(text) == size_t(n.length - 1),
                  "name node " << i << ": text length does not match");
    CHECK_OR_FAIL(n.hash == nameHash(text, n.length - 1), "name node " << i << ": stale hash");
    liveBytes += n.length;
    if (n.parent != -1) {
      CHECK_OR_FAIL(n.parent >= 0 && n.parent < t->nodeCapacity,
                    "name node " << i << ": parent out of range");
      const NameNode& p = t->nodes[n.parent];
      CHECK_OR_FAIL(p.refCount > 0, "name node " << i << ": parent " << n.parent << " is free");
      CHECK_OR_FAIL(p.parent == -1, "name node " << i << ": more than two levels");
      CHECK_OR_FAIL(std::strchr(text, '\\') == nullptr,
                    "name node " << i << ": leaf holds a backslash");
      leafRefs[static_cast<size_t>(n.parent)] += n.refCount;
    }
    for (int32_t j = 0; j < i; ++j) {
      const NameNode& o = t->nodes[j];
      if (o.refCount == 0 || o.parent != n.parent || o.length != n.length) continue;
      const char* other = reinterpret_cast<const char*>(t->pool + o.poolOffset);
      CHECK_OR_FAIL(zpCompareChars(other, text, n.length - 1) != 0,
                    "name nodes " << j << " and " << i << " hold the same path");
    }
  }
  CHECK_OR_FAIL(liveBytes <= t->poolUsed, "name table: live texts exceed poolUsed");
  for (int32_t i = 0; i < t->nodeCapacity; ++i)
    CHECK_OR_FAIL(t->nodes[i].refCount >= leafRefs[static_cast<size_t>(i)],
                  "name node " << i << ": fewer references than its leaves hold");
  return "";
}

std::string checkEngineInvariants(const LockMgrContext* c) {
  const int maxUsers = c->maxUsers, maxFiles = c->maxFiles, maxQueue = c->maxQueueEntries;
  const int fmb = c->fileMapBytes, umb = c->userMapBytes;
  CHECK_OR_FAIL(maxUsers > 0 && maxFiles > 0 && maxQueue > 0, "limits not positive");
  CHECK_OR_FAIL(fmb == (maxFiles - 1) / 8 + 1 && umb == (maxUsers - 1) / 8 + 1, "bitmap sizes");
  CHECK_OR_FAIL(c->usersInUse >= 0 && c->usersInUse <= maxUsers, "usersInUse out of range");
  CHECK_OR_FAIL(c->filesInUse >= 0 && c->filesInUse <= maxFiles, "filesInUse out of range");
  CHECK_OR_FAIL(c->groupsInUse >= 0 && c->groupsInUse <= maxUsers, "groupsInUse out of range");

  std::string names = checkNameTableInvariants(&c->names);
  if (!names.empty()) return names;
  const NameTable& nt = c->names;
  auto liveName = [&](int32_t index) {
    return index >= 0 && index < nt.nodeCapacity && nt.nodes[index].refCount > 0;
  };
  std::vector<uint32_t> engineRefs(static_cast<size_t>(nt.nodeCapacity), 0);

  // Bitmaps: fixed places in the pool, pairs set together, nothing past the limits.
  for (int u = 0; u < maxUsers; ++u) {
    const LockMgrUser& user = c->users[u];
    const uint8_t* base = c->bitmapPool + size_t(u) * 3 * fmb;
    CHECK_OR_FAIL(user.openFiles == base && user.lockedFiles == base + fmb &&
                      user.requestedFiles == base + 2 * fmb,
                  "user " << u << ": bitmap references moved");
    CHECK_OR_FAIL(tailClear(user.openFiles, maxFiles, fmb) &&
                      tailClear(user.lockedFiles, maxFiles, fmb) &&
                      tailClear(user.requestedFiles, maxFiles, fmb),
                  "user " << u << ": bits set past maxFiles");
  }
  for (int f = 0; f < maxFiles; ++f) {
    const LockMgrFile& file = c->files[f];
    const uint8_t* base = c->bitmapPool + size_t(maxUsers) * 3 * fmb + size_t(f) * 2 * umb;
    CHECK_OR_FAIL(file.openers == base && file.lockers == base + umb,
                  "file " << f << ": bitmap references moved");
    CHECK_OR_FAIL(tailClear(file.openers, maxUsers, umb) && tailClear(file.lockers, maxUsers, umb),
                  "file " << f << ": bits set past maxUsers");
    for (int u = 0; u < maxUsers; ++u) {
      const LockMgrUser& user = c->users[u];
      CHECK_OR_FAIL(bitmapTest(file.openers, u) == bitmapTest(user.openFiles, f),
                    "user " << u << " / file " << f << ": openers and openFiles disagree");
      CHECK_OR_FAIL(bitmapTest(file.lockers, u) == bitmapTest(user.lockedFiles, f),
                    "user " << u << " / file " << f << ": lockers and lockedFiles disagree");
    }
  }

  // Users.
  for (int u = 0; u < maxUsers; ++u) {
    const LockMgrUser& user = c->users[u];
    CHECK_OR_FAIL(std::memchr(user.userId, '\0', sizeof user.userId) != nullptr,
                  "user " << u << ": user id not terminated");
    if (user.logName != -1) {
      CHECK_OR_FAIL(liveName(user.logName), "user " << u << ": log name " << user.logName
                                                    << " not in the name table");
      engineRefs[static_cast<size_t>(user.logName)] += 1;
    }
    if (!userTaken(user)) {
      CHECK_OR_FAIL(user.state == USER_FREE, "user " << u << ": free slot in state " << user.state);
      CHECK_OR_FAIL(user.conn == 0, "user " << u << ": free slot keeps a connection");
      CHECK_OR_FAIL(bitmapEmpty(user.openFiles, fmb) && bitmapEmpty(user.lockedFiles, fmb),
                    "user " << u << ": free slot keeps open files or locks");
      continue;
    }
    CHECK_OR_FAIL(u < c->usersInUse, "user " << u << ": taken slot at or above usersInUse");
    CHECK_OR_FAIL(user.state >= USER_ACTIVE && user.state <= USER_ZOMBIE,
                  "user " << u << ": bad state " << user.state);
    CHECK_OR_FAIL(user.pendingItems >= 0 && user.grantedItems >= 0,
                  "user " << u << ": negative item counts");
    if (user.group != -1) {
      CHECK_OR_FAIL(user.group >= 0 && user.group < c->groupsInUse &&
                        c->groups[user.group].name != -1,
                    "user " << u << ": group " << user.group << " is not a live group");
    }
    if (user.state == USER_DEAD || user.state == USER_ZOMBIE)
      CHECK_OR_FAIL(user.conn == 0, "user " << u << ": ended user keeps a connection");
  }
  if (c->usersInUse > 0)
    CHECK_OR_FAIL(userTaken(c->users[c->usersInUse - 1]), "usersInUse not trimmed");

  // Groups.
  for (int g = 0; g < maxUsers; ++g) {
    const LockMgrGroup& group = c->groups[g];
    int members = 0;
    for (int u = 0; u < maxUsers; ++u)
      if (userTaken(c->users[u]) && c->users[u].group == g) ++members;
    if (group.name == -1) {
      CHECK_OR_FAIL(members == 0 && group.userCount == 0,
                    "group " << g << ": free slot has members");
      continue;
    }
    CHECK_OR_FAIL(g < c->groupsInUse, "group " << g << ": taken slot at or above groupsInUse");
    CHECK_OR_FAIL(liveName(group.name), "group " << g << ": name not in the name table");
    engineRefs[static_cast<size_t>(group.name)] += 1;
    CHECK_OR_FAIL(group.userCount == members, "group " << g << ": userCount " << group.userCount
                                                          << " but " << members << " members");
    CHECK_OR_FAIL(group.state >= GROUP_NORMAL && group.state <= GROUP_RECOVERING,
                  "group " << g << ": bad state " << group.state);
  }
  if (c->groupsInUse > 0)
    CHECK_OR_FAIL(c->groups[c->groupsInUse - 1].name != -1, "groupsInUse not trimmed");

  // Files.
  for (int f = 0; f < maxFiles; ++f) {
    const LockMgrFile& file = c->files[f];
    if (file.name == -1) {
      CHECK_OR_FAIL(bitmapEmpty(file.openers, umb) && bitmapEmpty(file.lockers, umb),
                    "file " << f << ": free slot keeps openers or lockers");
      CHECK_OR_FAIL(file.queueHead == -1, "file " << f << ": free slot keeps a queue");
      continue;
    }
    CHECK_OR_FAIL(f < c->filesInUse, "file " << f << ": taken slot at or above filesInUse");
    CHECK_OR_FAIL(liveName(file.name), "file " << f << ": name not in the name table");
    engineRefs[static_cast<size_t>(file.name)] +=
        static_cast<uint32_t>(bitmapCount(file.openers, maxUsers));
    CHECK_OR_FAIL(!bitmapEmpty(file.openers, umb), "file " << f << ": taken slot without openers");
    CHECK_OR_FAIL(validLockState(file.lockState), "file " << f << ": bad lock state "
                                                          << file.lockState);
    if (file.lockState == 'f')
      CHECK_OR_FAIL(bitmapEmpty(file.lockers, umb), "file " << f << ": state 'f' with lockers");
    CHECK_OR_FAIL(file.tokenTaken == 0 || file.tokenTaken == 1, "file " << f << ": tokenTaken");
    if (file.tokenTaken)
      CHECK_OR_FAIL(file.tokenHolder >= 0 && file.tokenHolder < maxUsers &&
                        userTaken(c->users[file.tokenHolder]),
                    "file " << f << ": token held by no user");
  }
  if (c->filesInUse > 0)
    CHECK_OR_FAIL(c->files[c->filesInUse - 1].name != -1, "filesInUse not trimmed");

  // Name references: every reference the engine holds, and no more. Parents of live nodes are
  // in range: the name table check has passed.
  std::vector<uint32_t> leafRefs(static_cast<size_t>(nt.nodeCapacity), 0);
  for (int32_t j = 0; j < nt.nodeCapacity; ++j)
    if (nt.nodes[j].refCount > 0 && nt.nodes[j].parent != -1)
      leafRefs[static_cast<size_t>(nt.nodes[j].parent)] += nt.nodes[j].refCount;
  for (int32_t i = 0; i < nt.nodeCapacity; ++i) {
    const size_t k = static_cast<size_t>(i);
    CHECK_OR_FAIL(nt.nodes[i].refCount == engineRefs[k] + leafRefs[k],
                  "name node " << i << ": refCount " << nt.nodes[i].refCount << " but "
                               << engineRefs[k] << " held and " << leafRefs[k] << " by leaves");
  }

  // Queue entries: each on the free list or on exactly one file's queue.
  std::vector<int> owner(static_cast<size_t>(maxQueue), -2);  // -2 unseen, -1 free list, else file
  int seen = 0;
  auto walk = [&](int16_t head, int who) -> std::string {
    for (int16_t e = head; e != -1; e = c->queue[e].next) {
      CHECK_OR_FAIL(e >= 0 && e < maxQueue, "queue entry " << e << " out of range");
      CHECK_OR_FAIL(owner[static_cast<size_t>(e)] == -2,
                    "queue entry " << e << " on two lists (or a cycle)");
      owner[static_cast<size_t>(e)] = who;
      ++seen;
      if (who >= 0) {
        const LockQueueEntry& q = c->queue[e];
        CHECK_OR_FAIL(q.user >= 0 && q.user < maxUsers && userTaken(c->users[q.user]),
                      "queue entry " << e << " of file " << who << ": no such user " << q.user);
      }
    }
    return "";
  };
  std::string r = walk(c->freeQueueHead, -1);
  if (!r.empty()) return r;
  for (int f = 0; f < maxFiles; ++f) {
    r = walk(c->files[f].queueHead, f);
    if (!r.empty()) return r;
  }
  CHECK_OR_FAIL(seen == maxQueue, "queue: " << seen << " entries reachable of " << maxQueue);

  // Requests: each pending item of a user is one queue entry of its own on a file it requested;
  // an idle user has no requested files and no entries.
  std::vector<int> entriesOf(static_cast<size_t>(maxUsers), 0);
  for (int e = 0; e < maxQueue; ++e) {
    const int f = owner[static_cast<size_t>(e)];
    if (f < 0) continue;
    const int u = c->queue[e].user;
    ++entriesOf[static_cast<size_t>(u)];
    CHECK_OR_FAIL(bitmapTest(c->users[u].requestedFiles, f),
                  "queue entry " << e << " of user " << u << " on file " << f
                                 << ", which its request does not name");
  }
  // The index beside the records: its user sets hold every user that needs them, and the
  // connection index names the lowest slot of each connection. Records set up by hand are
  // indexed afresh at the next entry.
  const LockMgrIndex& ix = *c->index;
  CHECK_OR_FAIL(ix.clockDepth == 0, "engine entry not left: clock depth " << ix.clockDepth);
  auto inSet = [](const uint64_t* set, int u) { return ((set[u >> 6] >> (u & 63)) & 1) != 0; };
  for (int u = 0; !ix.handBuilt && u < maxUsers; ++u) {
    const LockMgrUser& user = c->users[u];
    if (!userTaken(user)) continue;
    if (user.pendingItems != 0 || user.grantedItems != 0 || ix.requestLost[u] != 0)
      CHECK_OR_FAIL(inSet(ix.busyUsers, u), "user " << u << ": request in progress not indexed");
    if (user.readHoldLimit >= 1 || user.writeHoldLimit >= 1)
      CHECK_OR_FAIL(inSet(ix.holdUsers, u), "user " << u << ": hold limit not indexed");
  }
  if (!ix.handBuilt) {
    std::map<int32_t, std::pair<int, int>> slotsOf;  // connection: lowest slot, slots
    for (int u = maxUsers - 1; u >= 0; --u) {
      if (c->users[u].conn == 0) continue;
      auto& s = slotsOf[c->users[u].conn];
      s.first = u;
      ++s.second;
    }
    size_t indexed = 0;
    for (uint32_t i = 0; i <= ix.connMask; ++i) {
      const ConnIndexEntry& e = ix.conns[i];
      if (e.conn == 0) continue;
      ++indexed;
      const auto it = slotsOf.find(e.conn);
      const std::pair<int, int> want = it == slotsOf.end() ? std::pair<int, int>{-1, 0} : it->second;
      CHECK_OR_FAIL(e.slot == want.first && e.count == want.second,
                    "connection " << e.conn << " indexed at slot " << e.slot << " (" << e.count
                                  << " slots) but lowest " << want.first << " of " << want.second);
    }
    CHECK_OR_FAIL(indexed == slotsOf.size(),
                  slotsOf.size() << " connections in the slots, " << indexed << " indexed");
    // Each one is also reached from its home, as the host looks it up.
    auto* lookup = const_cast<LockMgrContext*>(c);
    for (const auto& [conn, slots] : slotsOf)
      CHECK_OR_FAIL(findUserByConn(lookup, conn) == slots.first,
                    "connection " << conn << " looked up at slot " << findUserByConn(lookup, conn)
                                  << " but lowest " << slots.first);
  }

  // A request that lost an item with a freed file is answered before the engine returns.
  int lost = 0;
  for (int u = 0; u < maxUsers; ++u) lost += c->index->requestLost[u] != 0;
  CHECK_OR_FAIL(lost == 0 && c->index->lostRequests == 0,
                lost << " lost requests left unanswered, count " << c->index->lostRequests);
  for (int u = 0; u < maxUsers; ++u) {
    const LockMgrUser& user = c->users[u];
    if (!userTaken(user)) continue;
    CHECK_OR_FAIL(entriesOf[static_cast<size_t>(u)] == user.pendingItems,
                  "user " << u << ": " << user.pendingItems << " pending items but "
                          << entriesOf[static_cast<size_t>(u)] << " queue entries");
    if (user.pendingItems == 0 && user.grantedItems == 0)
      CHECK_OR_FAIL(bitmapEmpty(user.requestedFiles, fmb),
                    "user " << u << ": requested files without a request in progress");
  }
  return "";
}
