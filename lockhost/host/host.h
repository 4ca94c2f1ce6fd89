// The service host around the lock engine: its process-wide state and its routines.
#ifndef LOCKHOST_HOST_H
#define LOCKHOST_HOST_H

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "host_names.h"
#include "lock_engine.h"
#include "zeltaplat8.h"

// Command line and registry settings.
extern char lockMgrName[kLockMgrNameBytes];
extern char svcName[kSvcNameBytes];
extern uint32_t regMaxUsers;
extern uint32_t regMaxFiles;
extern uint32_t regMaxQueues;

// Lock manager link and engine.
extern ZpTransport lmcTransport;
extern ZpLink lmcLink;
extern int32_t listenCell;
extern LockMgrContext* lockEngine;

// Service status.
extern SERVICE_STATUS_HANDLE statusHandle;
extern SERVICE_STATUS serviceStatus;
extern std::atomic<int32_t> stopRequested;

int lockhostInit(char** argv);
int initializeLockMgr();
void ServiceMain(DWORD argc, LPSTR* argv);
void serviceControlHandler(DWORD control);
BOOL lockhostReportStatusToSCMgr(DWORD state, DWORD exitCode);
// ServiceMain's first two reports: start pending, then running once the handler is registered.
void initServiceStatus();
BOOL reportRunning();
void reportError(const char* label, const char* message, int code);
void writeEventLog(const char* text);

int hostSendReply(LockMgrContext* ctx, int32_t conn, const void* body, int32_t length,
                  int32_t status);
void hostHangUp(LockMgrContext* ctx, int32_t conn);
void hostDescribeConn(LockMgrContext* ctx, int32_t conn, char* text40a, char* text40b,
                      char* text42);

#endif
