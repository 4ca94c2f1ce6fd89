// libFuzzer target: one small engine driven by a stream of steps decoded from the input.
// Every step is followed by the whole-engine invariant check; the engine must end without leaks.
//
// Stream: byte 0..2 the limits; then steps, each an op byte and its operands:
//   op % 8 = 0,1,2  message: client, type + 1 (0 gives -1), length byte (255: two more bytes),
//                   then that many body bytes
//   3               clock step: two bytes times 16 ms (bit 15 set: jump near the 32-bit wrap)
//   4               connection lost: client
//   5               the next sends fail: count byte, result 1 or 2 by its low bit
//   6               the n-th allocation of the next step fails (n from a byte)
//   7               an empty wait: the tick alone
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine_invariants.h"
#include "lock_engine.h"
#include "zeltaplat8.h"
#include "zp_test_double.h"

namespace {

constexpr int kClients = 4;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool empty() const { return pos >= size; }
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  uint16_t word() {
    uint16_t lo = byte();
    return static_cast<uint16_t>(lo | (byte() << 8));
  }
};

struct World {
  int32_t conns[kClients];
  int32_t nextConn = 1;
  int failingSends = 0;
  int failResult = 1;
  int plannedAllocFailure = 0;
};

World* world = nullptr;
volatile unsigned sendChecksum = 0;
// ENGINE_FUZZ_TRACE=1 prints every step and reply, to read a reproducer.
const bool trace = std::getenv("ENGINE_FUZZ_TRACE") != nullptr;
// ENGINE_FUZZ_REPLIES=1 prints every reply whole and the statistics after every step on
// standard output, to compare two builds of the engine (tools/fuzz/compare_engine_replies.sh).
const bool dumpReplies = std::getenv("ENGINE_FUZZ_REPLIES") != nullptr;

void dumpReply(int32_t conn, int32_t status, const void* body, int32_t length) {
  std::printf("reply %d %d %d", conn, status, length);
  for (int32_t i = 0; i < length && body != nullptr; ++i)
    std::printf("%s%02x", i == 0 ? " " : "", static_cast<const uint8_t*>(body)[i]);
  std::printf("\n");
}

void dumpStatistics(const LockMgrContext* ctx) {
  if (!dumpReplies) return;
  std::printf("stats %d %d %d %d\n", ctx->grantedItemCount, ctx->refusedItemCount,
              ctx->timedOutItemCount, ctx->fileFreedCount);
}

int32_t connOf(int client) {
  if (world->conns[client] == 0) world->conns[client] = world->nextConn++;
  return world->conns[client];
}

void dropConn(int32_t conn) {
  for (int32_t& c : world->conns)
    if (c == conn) c = 0;  // the client reconnects under a new id
}

int fuzzSend(LockMgrContext*, int32_t conn, const void* body, int32_t length, int32_t status) {
  if (trace) std::fprintf(stderr, "    reply conn %d status %d length %d\n", conn, status, length);
  if (dumpReplies) dumpReply(conn, status, body, length);
  // Touch every byte the engine claims to send, so that a short body shows under ASan.
  if (length > 0 && body != nullptr) {
    uint8_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(body)[i]);
    sendChecksum = sendChecksum + sum;
  }
  if (world->failingSends > 0) {
    --world->failingSends;
    if (world->failResult == 2) dropConn(conn);
    return world->failResult;
  }
  return 0;
}

void fuzzHangUp(LockMgrContext*, int32_t conn) {
  if (trace) std::fprintf(stderr, "    hang up conn %d\n", conn);
  dropConn(conn);
}

void fuzzDescribe(LockMgrContext*, int32_t, char* a, char* b, char* c) {
  std::strcpy(a, "user");
  std::strcpy(b, "127.0.0.1:40000");
  std::strcpy(c, "C:\\TEMP\\");
}

void check(LockMgrContext* ctx, const char* step) {
  dumpStatistics(ctx);
  std::string failure = checkEngineInvariants(ctx);
  if (!failure.empty()) {
    std::fprintf(stderr, "invariant broken after %s: %s\n", step, failure.c_str());
    std::abort();
  }
}

void armAllocationFailure() {
  if (world->plannedAllocFailure > 0) zptest::failAllocation(world->plannedAllocFailure);
  world->plannedAllocFailure = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  World w{};
  world = &w;
  zptest::reset();
  zptest::setClock(1000);
  terminateRequested = false;

  int16_t maxUsers = static_cast<int16_t>(1 + in.byte() % 5);
  int16_t maxFiles = static_cast<int16_t>(1 + in.byte() % 8);
  int16_t maxQueue = static_cast<int16_t>(1 + in.byte() % 10);
  LockMgrContext* ctx = nullptr;
  if (lockEngineCreate(&ctx, maxUsers, maxFiles, maxQueue, fuzzSend, fuzzHangUp, fuzzDescribe) != 0)
    std::abort();
  check(ctx, "create");

  bool running = true;
  while (running && !in.empty()) {
    uint8_t op = in.byte() % 8;
    switch (op) {
      case 0:
      case 1:
      case 2: {
        int client = in.byte() % kClients;
        int32_t type = static_cast<int32_t>(in.byte() % 23) - 1;
        int32_t length = in.byte();
        if (length == 255) length = in.word() % 8192;
        void* body = zpMsgAlloc(length);
        if (body == nullptr) std::abort();
        for (int32_t i = 0; i < length; ++i) static_cast<uint8_t*>(body)[i] = in.byte();
        int32_t conn = connOf(client);
        armAllocationFailure();
        int32_t slot = findUserByConn(ctx, conn);
        if (trace) {
          std::fprintf(stderr, "message conn %d slot %d type %d length %d:", conn, slot, type, length);
          for (int32_t i = 0; i < length && i < 64; ++i)
            std::fprintf(stderr, " %02x", static_cast<const uint8_t*>(body)[i]);
          std::fprintf(stderr, "\n");
        }
        int r = lockEngineDispatch(ctx, slot, conn, type, body, length);
        zptest::failAllocation(0);
        if (r == ENGINE_TERMINATE) running = false;
        check(ctx, "message");
        break;
      }
      case 3: {
        uint16_t step = in.word();
        if (step & 0x8000)
          zptest::setClock(0xFFFFFFFFu - (step & 0x7FFF) * 16u);
        else
          zptest::advanceClock(step * 16u);
        if (trace) std::fprintf(stderr, "clock %u\n", zptest::clock());
        armAllocationFailure();
        lockEngineTick(ctx);
        zptest::failAllocation(0);
        check(ctx, "clock step");
        break;
      }
      case 4: {
        int client = in.byte() % kClients;
        if (w.conns[client] != 0) {
          int32_t conn = w.conns[client];
          w.conns[client] = 0;
          if (trace) std::fprintf(stderr, "lost conn %d\n", conn);
          armAllocationFailure();
          connectionLost(ctx, findUserByConn(ctx, conn));
          zptest::failAllocation(0);
          check(ctx, "connection lost");
        }
        break;
      }
      case 5: {
        uint8_t b = in.byte();
        w.failingSends = 1 + (b >> 1) % 4;
        w.failResult = (b & 1) ? 2 : 1;
        if (trace) std::fprintf(stderr, "next %d sends fail with %d\n", w.failingSends, w.failResult);
        break;
      }
      case 6:
        w.plannedAllocFailure = 1 + in.byte() % 8;
        if (trace) std::fprintf(stderr, "allocation %d of the next step fails\n", w.plannedAllocFailure);
        break;
      case 7:
        armAllocationFailure();
        lockEngineTick(ctx);
        zptest::failAllocation(0);
        check(ctx, "tick");
        break;
    }
  }

  lockEngineDestroy(ctx);
  if (zptest::liveBlocks() != 0 || zptest::liveBodies() != 0) {
    std::fprintf(stderr, "leak: %ld blocks, %ld bodies\n", zptest::liveBlocks(), zptest::liveBodies());
    std::abort();
  }
  world = nullptr;
  return 0;
}
