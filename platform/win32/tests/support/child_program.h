// Runs one of the tests' helper programs (tests/programs/) as a process of its own.
#ifndef LM_WIN32_TESTS_CHILD_PROGRAM_H
#define LM_WIN32_TESTS_CHILD_PROGRAM_H

#include <sys/types.h>

#include <string>
#include <vector>

pid_t startTestProgram(const std::string& name, const std::vector<std::string>& args);
int waitForExit(pid_t pid);  // the raw wait status
int runTestProgram(const std::string& name, const std::vector<std::string>& args);  // exit code, -1 if killed

#endif
