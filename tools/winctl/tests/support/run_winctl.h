// Runs build/bin/winctl as a process of its own, without a shell, and collects what it says.
#ifndef WINCTL_TESTS_RUN_WINCTL_H
#define WINCTL_TESTS_RUN_WINCTL_H

#include <string>
#include <vector>

struct WinctlRun {
  int exitCode = -1;
  std::string out, err;
};

WinctlRun winctl(std::vector<std::string> args);

#endif
