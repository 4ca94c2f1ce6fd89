// The layer's own interface, beyond the Windows functions: where the machine lives on the
// host, how Windows paths map onto it, and hooks for tools and tests.
//
// Machine root: the directory named by the environment variable WINROOT (made absolute
// against the current directory); without it, "$HOME/.winroot". It holds:
//   registry.db       the registry and the event log (SQLite)
//   drive_c/ ...      drive C: (any drive letter X: is drive_x/)
//   version           optional, "major.minor[.build]": what GetVersionExA reports (default 10.0)
//   restart-command   optional, one argument per line, the first the program (a host path or a
//                     Windows path); ExitWindowsEx(EWX_REBOOT) runs it without a shell and
//                     succeeds when it exits with 0. Without this file a restart request is
//                     written to the event log and refused. The host is never restarted otherwise.
#ifndef LM_WIN32_MACHINE_H
#define LM_WIN32_MACHINE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win32/types.h"

std::string win32MachineRoot();

// "C:\x\y" -> ROOT/drive_c/x/y; "/x" stays; "\x" is on drive C:; relative paths stay relative.
// "." and ".." are resolved, never above a drive's root. Empty for paths that cannot map
// (UNC paths such as "\\server\share").
std::string win32HostPath(const char* windowsPath);

struct Win32EventEntry {
  int64_t record = 0;  // 1, 2, ... in the order written
  int64_t time = 0;    // seconds since 1970-01-01 UTC
  std::string source;
  WORD type = 0;
  WORD category = 0;
  DWORD eventId = 0;
  std::vector<std::string> strings;
  std::vector<unsigned char> data;
};

// FormatMessageA's English text for a Windows error, without the line end; empty when
// there is none.
std::string win32ErrorText(DWORD error);

// ReportEventA queues an entry and returns; a writer thread of the process writes it soon
// after. What a process reported is written before it ends through exit or by returning
// from main.

// Returns once every entry this process reported so far is written (or failed to be).
void win32FlushEventLog();

// The event log of the machine root, oldest first, with this process's reports written
// first. Empty when there is none.
std::vector<Win32EventEntry> win32ReadEventLog();

// The same for a tool that lists the log: the database is neither created nor set up, and
// one that is missing, of other content or damaged is an error. False with why set then.
bool win32ListEventLog(std::vector<Win32EventEntry>& entries, std::string& why);

// What SHFileOperationA asks and tells the user, in Norwegian (Windows-1252), paths named in
// Windows form (a host path outside the drives by its last name). confirmReplace gets the
// target and returns true to replace it; reportFailure gets a one-line text.
// Without a GUI the default replaces without asking and writes failures to stderr.
struct Win32ShellCopyHook {
  std::function<bool(const std::string& target)> confirmReplace;
  std::function<void(const std::string& message)> reportFailure;
};
void win32SetShellCopyHook(Win32ShellCopyHook hook);  // empty members restore the defaults

#endif
