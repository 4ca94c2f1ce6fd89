#include "run_winctl.h"

#include <sys/wait.h>
#include <unistd.h>

WinctlRun winctl(std::vector<std::string> args) {
  args.insert(args.begin(), std::string(LM_BIN_DIR) + "/winctl");
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  WinctlRun r;
  auto drain = [](int fd, std::string& into) {
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into.append(buf, n);
    close(fd);
  };
  // winctl's messages are short: stdout cannot fill its pipe while stderr is read second.
  drain(out[0], r.out);
  drain(err[0], r.err);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
