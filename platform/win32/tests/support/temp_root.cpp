#include "temp_root.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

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
  if (previous_)
    setenv("WINROOT", previous_->c_str(), 1);
  else
    unsetenv("WINROOT");
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}
