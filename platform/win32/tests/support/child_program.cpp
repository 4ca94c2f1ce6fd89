/*
 * Spawns a helper program from LM_TEST_PROGRAM_DIR with this process's environment and reduces its
 * wait status to an exit code; -1 stands for a failed spawn as well as for a death by signal.
 */
#include "child_program.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

pid_t startTestProgram(const std::string& name, const std::vector<std::string>& args) {
  std::string path = std::string(LM_TEST_PROGRAM_DIR) + "/" + name;
  std::vector<char*> argv{path.data()};
  // posix_spawn wants writable pointers, so copies owns the text; it is complete before any
  // pointer into it is taken.
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

int runTestProgram(const std::string& name, const std::vector<std::string>& args) {
  pid_t pid = startTestProgram(name, args);
  if (pid < 0) return -1;
  int status = waitForExit(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
