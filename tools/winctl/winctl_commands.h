// The subcommands of winctl; each returns the process exit code.
#ifndef WINCTL_COMMANDS_H
#define WINCTL_COMMANDS_H

int runRegCommand(int argc, char** argv);       // argv[0] is "reg"
int runScCommand(int argc, char** argv);        // argv[0] is "sc"
int runEventLogCommand(int argc, char** argv);  // argv[0] is "eventlog"

#endif
