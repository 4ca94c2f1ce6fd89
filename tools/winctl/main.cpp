// winctl: the machine root's registry, services and event log from the command line.
#include <cstdio>
#include <cstring>

#include "winctl_commands.h"

static int usage() {
  std::fputs(
      "usage: winctl reg query KEY\n"
      "       winctl reg add KEY [/v NAME /t REG_SZ|REG_DWORD /d DATA]\n"
      "       winctl reg delete KEY [/v NAME]\n"
      "       winctl sc create NAME binPath= PATH\n"
      "       winctl sc start|stop|delete|query NAME\n"
      "       winctl eventlog\n",
      stderr);
  // Exit code 2 marks a wrong command line, as in the subcommands, where 1 means that the
  // operation failed.
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  // Shifting by one makes the command word argv[0] for the handler: "winctl reg query KEY" arrives
  // there with argc 3.
  if (std::strcmp(argv[1], "reg") == 0) return runRegCommand(argc - 1, argv + 1);
  if (std::strcmp(argv[1], "sc") == 0) return runScCommand(argc - 1, argv + 1);
  if (std::strcmp(argv[1], "eventlog") == 0) return runEventLogCommand(argc - 1, argv + 1);
  return usage();
}
