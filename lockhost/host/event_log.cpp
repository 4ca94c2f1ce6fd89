// Error reports: one event-log entry each, under the service name as source.
#include "host.h"

void reportError(const char* label, const char* message, int code) {
  char text[kReportBytes];
  formatReport(text, label, message, code);
  writeEventLog(text);
}

void writeEventLog(const char* text) {
  HANDLE source = RegisterEventSourceA(nullptr, svcName);
  if (source == nullptr) return;
  if (svcName[0] != '\0') {
    LPCSTR strings[1] = {text};
    ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  }
  DeregisterEventSource(source);
}
