// winctl eventlog: the machine's event log, oldest first, one entry a line:
// time, type, source and text, separated by tabs. A missing or unreadable log is an
// error (exit code 1), never an empty one.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "win32/machine.h"
#include "winctl_commands.h"
#include "windows.h"

namespace {

const char* typeName(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS: return "Success";
    case EVENTLOG_ERROR_TYPE: return "Error";
    case EVENTLOG_WARNING_TYPE: return "Warning";
    case EVENTLOG_INFORMATION_TYPE: return "Information";
    case EVENTLOG_AUDIT_SUCCESS: return "Audit Success";
    case EVENTLOG_AUDIT_FAILURE: return "Audit Failure";
    default: return "Unknown";
  }
}

// Keeps one entry on one line.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return text;
}

}  // namespace

int runEventLogCommand(int argc, char**) {
  if (argc != 1) {
    std::fputs("ERROR: eventlog takes no arguments.\n", stderr);
    return 2;
  }
  std::vector<Win32EventEntry> entries;
  std::string why;
  if (!win32ListEventLog(entries, why)) {
    std::fprintf(stderr, "ERROR: The event log cannot be read: %s\n", why.c_str());
    return 1;
  }
  for (const Win32EventEntry& e : entries) {
    time_t t = static_cast<time_t>(e.time);
    tm local{};
    localtime_r(&t, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::string text;
    for (const std::string& s : e.strings) text += (text.empty() ? "" : " ") + s;
    std::printf("%s\t%s\t%s\t%s\n", when, typeName(e.type), oneLine(e.source).c_str(), oneLine(text).c_str());
  }
  return 0;
}
