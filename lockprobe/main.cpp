// lockprobe: connects to a lock manager as a user and checks a series of echoes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "probe_settings.h"

namespace {

constexpr int32_t kPing = 17;

// Byte j of an n-byte ping holds the low eight bits of n - j.
void fillPing(unsigned char* body, uint32_t n) {
  for (uint32_t j = 0; j < n; ++j) body[j] = static_cast<unsigned char>(n - j);
}

}  // namespace

int main(int argc, char** argv) {
  int count = 5;
  int packetSize = 0;
  char userId[kUserIdBytes] = "";
  char lockMgrName[kLockMgrNameBytes] = "";
  char tempDir[kTempDirBytes] = "";
  char transportName[kTransportNameBytes] = "";
  ZpTransport transport = nullptr;
  ZpLink link = nullptr;

  std::srand(static_cast<unsigned>(std::time(nullptr)));
  std::fputs("\nLockprobe Utility\nZelta Embedded 8.0 [06-Feb-2008]\n\n", stdout);

  int r = zpStartup();
  if (r != 0) {
    std::printf("Error %d in zp_lmcSetup\n", r);
    return -1;
  }
  r = parseOptions(argc, argv, &count, &packetSize, userId, lockMgrName, tempDir, &transport,
                   transportName);
  if (r != 0) {
    zpShutdown();
    return r;
  }
  completeSettings(userId, lockMgrName, tempDir, &transport, transportName);

  if (zp_lmcSetup(&link, transport) != 0) {
    std::fputs("Failed to setup lmc structure\n", stdout);
    zpShutdown();
    return -1;
  }
  int status = zpConnect(lockMgrName, userId, tempDir, link);
  if (status != 0) {
    std::printf("Failed to connect, status=%d\n", status);
    zpLinkRelease(link);
    return status;
  }

  int made = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t length = packetSize != 0 ? static_cast<uint32_t>(packetSize)
                                      : static_cast<uint32_t>(std::rand() % 1000 + 1);
    auto* request = static_cast<unsigned char*>(zpMsgAlloc(static_cast<int32_t>(length)));
    if (request == nullptr) {
      std::fputs("Failed to allocate message\n", stdout);
      zpDisconnect(link);
      zpLinkRelease(link);
      zpShutdown();
      return -1;
    }
    fillPing(request, length);

    void* reply = nullptr;
    int32_t replyLength = 0;
    int32_t replyStatus = 0;
    status = zpTransact(kPing, request, static_cast<int32_t>(length), &reply, &replyLength,
                        &replyStatus, link);
    if (status != 0) {
      zpMsgFree(request);
      std::printf("Failed transaction, status=%d\n", status);
      return status;
    }

    bool good = replyLength == static_cast<int32_t>(length) && reply != nullptr &&
                std::memcmp(reply, request, length) == 0;
    ++made;
    if (good)
      std::printf("%d ", replyLength);
    else
      std::printf("Bad ping: %d == %d?\n", static_cast<int>(length), replyLength);
    if (made % 10 == 0) std::fputs("\n", stdout);
    std::fflush(stdout);

    zpMsgFree(reply);
    // The library does not take the request over.
    zpMsgFree(request);
  }

  std::printf("\nGood transmits = %d\n", made);
  zpDisconnect(link);
  zpLinkRelease(link);
  zpShutdown();
  return 0;
}
