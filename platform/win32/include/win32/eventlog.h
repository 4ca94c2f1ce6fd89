/*
 * Declares, with C linkage, the calls that write to the event log and the types an entry can have.
 * The handle from RegisterEventSourceA is passed to ReportEventA for each entry and finally given
 * to DeregisterEventSource.
 */
#ifndef LM_WIN32_EVENTLOG_H
#define LM_WIN32_EVENTLOG_H

#include "win32/types.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

#ifdef __cplusplus
extern "C" {
#endif

HANDLE RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName);
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid,
                  WORD numStrings, DWORD dataSize, LPCSTR* strings, LPVOID rawData);
BOOL DeregisterEventSource(HANDLE eventLog);

#ifdef __cplusplus
}
#endif

#endif
