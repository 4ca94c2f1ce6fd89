// Service status reports and the control handler. The handler runs on the dispatcher's thread,
// the other reports on the service thread; each report fills and sends the record as one step.
#include <mutex>

#include "host.h"

SERVICE_STATUS_HANDLE statusHandle;
SERVICE_STATUS serviceStatus;
std::atomic<int32_t> stopRequested{0};

namespace {
std::mutex statusMutex;

// The accepted controls stay as they are; the caller holds statusMutex.
BOOL sendLocked(DWORD state, DWORD exitCode) {
  serviceStatus.dwCurrentState = state;
  serviceStatus.dwWin32ExitCode = exitCode;
  serviceStatus.dwCheckPoint = 0;
  serviceStatus.dwWaitHint = 0;
  return SetServiceStatus(statusHandle, &serviceStatus);
}

BOOL send(DWORD state, DWORD controls, DWORD exitCode) {
  std::lock_guard<std::mutex> hold(statusMutex);
  serviceStatus.dwControlsAccepted = controls;
  return sendLocked(state, exitCode);
}
}  // namespace

void initServiceStatus() {
  std::lock_guard<std::mutex> hold(statusMutex);
  serviceStatus.dwServiceType = SERVICE_WIN32;
  serviceStatus.dwCurrentState = SERVICE_START_PENDING;
  serviceStatus.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  serviceStatus.dwWin32ExitCode = 0;
  serviceStatus.dwServiceSpecificExitCode = 0;
  serviceStatus.dwCheckPoint = 0;
  serviceStatus.dwWaitHint = 0;
}

BOOL reportRunning() {
  BOOL ok = send(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0);
  if (!ok) reportError("ServiceMain", "SetServiceStatus() failure", 0);
  return ok;
}

BOOL lockhostReportStatusToSCMgr(DWORD state, DWORD exitCode) {
  DWORD controls = state == SERVICE_START_PENDING
                       ? 0
                       : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  BOOL ok = send(state, controls, exitCode);
  if (!ok) reportError("lockhostReportStatusToSCMgr", "SetServiceStatus() failure", 0);
  return ok;
}

void serviceControlHandler(DWORD control) {
  if (control != SERVICE_CONTROL_STOP) return;  // interrogate included: the last report stands
  {
    std::lock_guard<std::mutex> hold(statusMutex);
    sendLocked(SERVICE_STOPPED, 0);
  }
  stopRequested = 1;
}
