// The texts lockhost builds from its command line and its identifier.
#ifndef LOCKHOST_HOST_NAMES_H
#define LOCKHOST_HOST_NAMES_H

#include <cstddef>
#include <string>

constexpr std::size_t kLockMgrNameBytes = 48;  // identifier: at most 47 characters
constexpr std::size_t kSvcNameBytes = 256;
constexpr std::size_t kKeyPathBytes = 256;
constexpr std::size_t kReportBytes = 260;

// The first argument after the program name. The program name runs to the first blank or tab
// outside double quotes, so in "C:\dir\lockhost.exe"- N the dash belongs to it. Arguments are
// separated by blanks and tabs outside double quotes; quotes group and are dropped.
// False when there is no argument.
bool firstArgument(const char* commandLine, std::string* argument);

// "Zelta Embedded (%s)"
void buildServiceName(char (&out)[kSvcNameBytes], const char* identifier);
// "Software\Tarnwick\Zelta Embedded\Services\Lock Manager - %s"
void buildKeyPath(char (&out)[kKeyPathBytes], const char* identifier);
// "%s %s %ul": the code as an unsigned number followed by the letter l.
void formatReport(char (&out)[kReportBytes], const char* label, const char* message, int code);

#endif
