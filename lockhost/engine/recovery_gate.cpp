// The recovery gate in front of every open and lock request.
#include <cstring>

#include "lock_engine.h"
#include "zeltaplat8.h"

namespace {

constexpr int32_t kRecoveryBodyBytes = 48;

bool takenSlot(const LockMgrContext* ctx, int32_t slot) {
  return slot >= 0 && slot < ctx->maxUsers && userTaken(ctx->users[slot]);
}

int refuse(LockMgrContext* ctx, int32_t slot) {
  replyToUser(ctx, slot, nullptr, 0, LMSTAT_REFUSED);
  return 1;
}

// Hands the log of the group's member to `slot`. Without memory for the body nothing changes.
int handOver(LockMgrContext* ctx, int32_t slot, LockMgrGroup& group) {
  auto* body = static_cast<char*>(zpMsgAlloc(kRecoveryBodyBytes));
  if (body == nullptr) return refuse(ctx, slot);
  const int32_t member = takenSlot(ctx, group.member) ? group.member : -1;
  const char* path = member == -1 ? "" : nameFullPath(&ctx->names, ctx->users[member].logName);
  std::memset(body, 0, kRecoveryBodyBytes);
  std::strncpy(body, path, kRecoveryBodyBytes - 1);

  group.state = GROUP_RECOVERING;
  ctx->users[slot].recoveryTarget = int16_t(member);
  if (member != -1) ctx->users[member].state = USER_RECOVERING;
  replyToUser(ctx, slot, body, kRecoveryBodyBytes, LMSTAT_RECOVER);
  return 1;
}

}  // namespace

int recoveryGate(LockMgrContext* ctx, int32_t slot, int32_t kind) {
  LockMgrUser& user = ctx->users[slot];
  if (user.group == -1) return refuse(ctx, slot);
  LockMgrGroup& group = ctx->groups[user.group];
  switch (group.state) {
    case GROUP_RECOVERY_NEEDED:
      return handOver(ctx, slot, group);
    case GROUP_RECOVERING:
      return refuse(ctx, slot);
    case GROUP_INITIALISING:
      if (kind == LMSG_OPEN_FILES && group.member == slot) return 0;
      return refuse(ctx, slot);
    default:
      return 0;
  }
}
