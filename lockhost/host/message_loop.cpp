// The service thread: set-up of engine and link, the wait loop with its ping echo, and the
// engine's transport callbacks.
#include "host.h"

ZpTransport lmcTransport;
ZpLink lmcLink;
int32_t listenCell;
LockMgrContext* lockEngine;

namespace {

const char kMain[] = "ServiceMain";
const char kInitLockMgr[] = "initializeLockMgr";

// As long as the empty wait: timed work is due at least this often, whatever the messages.
constexpr uint32_t kTickMs = 100;
uint32_t lastTick;

// One wait and what it returned; the result is judged by the loop.
int serveOnce(bool* fatal) {
  // Fresh per wait, so a wait that sets nothing never hands on an earlier, freed body.
  int32_t conn = 0, type = 0, length = 0;
  void* body = nullptr;
  int r = zp_lmcWaitMsg(&conn, &type, &body, &length, 100, lmcLink);
  switch (r) {
    case ZP_WAIT_FATAL:
      *fatal = true;
      return 0;
    case ZP_WAIT_NONE:
      lastTick = zpClockMs();
      return lockEngineTick(lockEngine);
    case ZP_WAIT_BADTYPE:
      reportError(kMain, "Received invalid message type - message ignored", 8);
      return 8;
    default:
      break;
  }
  if (r == ZP_WAIT_MESSAGE && type == LMSG_PING) {
    int result = zpReply(conn, body, length, LMSTAT_OK, lmcLink);
    zpMsgFree(body);
    return result;
  }
  int32_t slot = findUserByConn(lockEngine, conn);
  if (r == ZP_WAIT_LOST) return connectionLost(lockEngine, slot);
  int result = lockEngineDispatch(lockEngine, slot, conn, type, body, length);
  // A message that reached its handler ended with a tick; a refused one did not.
  if (result != ENGINE_NO_SLOT && result != ENGINE_BAD_TYPE) lastTick = zpClockMs();
  return result;
}

void judge(int result) {
  if (result == ENGINE_TERMINATE) {
    stopRequested = 1;
    lockhostReportStatusToSCMgr(SERVICE_STOPPED, 7);
  } else if (result != 0) {
    reportError(kMain, "Lock Manager error", result);
  }
}

}  // namespace

int initializeLockMgr() {
  lmcTransport = zpTransportByName("TCP");
  if (lmcTransport == nullptr) return 0;

  if (lockEngineCreate(&lockEngine, static_cast<int16_t>(regMaxUsers & 0xFFFF),
                       static_cast<int16_t>(regMaxFiles & 0xFFFF),
                       static_cast<int16_t>(regMaxQueues & 0xFFFF), hostSendReply, hostHangUp,
                       hostDescribeConn) != ENGINE_OK) {
    zpShutdown();
    return 0;
  }

  int r = zp_lmcSetup(&lmcLink, lmcTransport);
  if (r != 0) {
    reportError(kInitLockMgr, "Error in zp_lmcSetup", r);
    lockEngineDestroy(lockEngine);
    zpShutdown();
    return 0;
  }

  r = zp_lmcListen(lockMgrName, &listenCell, static_cast<int32_t>(regMaxUsers + 2u), lmcLink);
  if (r == 0) return 1;
  if (r == ZP_LISTEN_TAKEN)
    reportError(kInitLockMgr, "Another lock manager is already running with the specified name",
                ZP_LISTEN_TAKEN);
  else
    reportError(kInitLockMgr, "Error in zp_lmcListen", r);
  zpLinkRelease(lmcLink);
  lockEngineDestroy(lockEngine);
  zpShutdown();
  return 0;
}

void ServiceMain(DWORD /*argc*/, LPSTR* /*argv*/) {
  initServiceStatus();
  statusHandle = RegisterServiceCtrlHandlerA(svcName, serviceControlHandler);
  if (statusHandle == nullptr) {
    reportError(kMain, "RegisterServiceCtrlHandler() Failure", 0);
    return;
  }
  reportRunning();

  if (initializeLockMgr() != 1) {
    lockhostReportStatusToSCMgr(SERVICE_STOPPED, 1);
    return;
  }

  lastTick = zpClockMs();
  while (stopRequested == 0) {
    bool fatal = false;
    int result = serveOnce(&fatal);
    if (fatal) {
      reportError(kMain, "Error in zp_lmcWaitMsg, shutting down", 2);
      lockhostReportStatusToSCMgr(SERVICE_STOPPED, 2);
      return;
    }
    judge(result);
    // Messages that never reach a handler (pings above all) must not hold back timed work.
    if (stopRequested == 0 && zpClockMs() - lastTick >= kTickMs) {
      lastTick = zpClockMs();
      judge(lockEngineTick(lockEngine));
    }
  }
}

int hostSendReply(LockMgrContext*, int32_t conn, const void* body, int32_t length,
                  int32_t status) {
  int r = zpReply(conn, body, length, status, lmcLink);
  if (r == 0) return 0;
  return r == ZP_REPLY_GONE ? 2 : 1;
}

void hostHangUp(LockMgrContext*, int32_t conn) { zpHangup(conn, lmcLink); }

void hostDescribeConn(LockMgrContext*, int32_t conn, char* text40a, char* text40b,
                      char* text42) {
  zpConnDescribe(conn, text40a, text40b, text42, lmcLink);
}
