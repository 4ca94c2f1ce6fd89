/*
 * Cuts the first argument out of a raw command line and formats the service name, key path and
 * report texts into fixed arrays, where snprintf cuts an overlong text and still ends it with NUL.
 */
#include "host_names.h"

#include <cstdio>

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

bool firstArgument(const char* commandLine, std::string* argument) {
  const char* p = commandLine;
  bool quoted = false;
  while (*p != '\0' && (quoted || !isBlank(*p))) {
    if (*p == '"') quoted = !quoted;
    ++p;
  }
  while (isBlank(*p)) ++p;
  // Returning before the clear leaves the caller's string as it was. A pair of quotes with nothing
  // inside gets past this check and counts as an empty argument.
  if (*p == '\0') return false;

  argument->clear();
  quoted = false;
  while (*p != '\0' && (quoted || !isBlank(*p))) {
    if (*p == '"')
      quoted = !quoted;
    else
      argument->push_back(*p);
    ++p;
  }
  return true;
}

void buildServiceName(char (&out)[kSvcNameBytes], const char* identifier) {
  std::snprintf(out, sizeof out, "Zelta Embedded (%s)", identifier);
}

void buildKeyPath(char (&out)[kKeyPathBytes], const char* identifier) {
  std::snprintf(out, sizeof out, "%s\\Lock Manager - %s",
                "Software\\Tarnwick\\Zelta Embedded\\Services", identifier);
}

void formatReport(char (&out)[kReportBytes], const char* label, const char* message, int code) {
  std::snprintf(out, sizeof out, "%s %s %ul", label, message, static_cast<unsigned>(code));
}
