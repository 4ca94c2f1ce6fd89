#include "temp_root.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "win32/machine.h"

TempWinRoot::TempWinRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/winroot-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
  if (const char* old = std::getenv("WINROOT")) previous_ = old;
  setenv("WINROOT", path_.c_str(), 1);
}

TempWinRoot::~TempWinRoot() {
  // Reports still on their way would make the root again after it is gone.
  win32FlushEventLog();
  if (previous_)
    setenv("WINROOT", previous_->c_str(), 1);
  else
    unsetenv("WINROOT");
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void killTestServices(const std::string& root) {
  std::ifstream pids(root + "/svc.pids");
  for (std::string line; std::getline(pids, line);) {
    const pid_t pid = std::atoi(line.c_str());
    std::ifstream environ("/proc/" + line + "/environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    // Only a process of this root: the pid may belong to another program by now.
    if (pid > 0 && env.find("WINROOT=" + root + '\0') != std::string::npos) ::kill(pid, SIGKILL);
  }
}
