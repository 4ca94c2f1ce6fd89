// A temporary machine root for one test: WINROOT points at a fresh directory for the
// fixture's lifetime (child processes inherit it); the directory goes afterwards.
#ifndef LM_WIN32_TESTS_TEMP_ROOT_H
#define LM_WIN32_TESTS_TEMP_ROOT_H

#include <optional>
#include <string>

class TempWinRoot {
 public:
  TempWinRoot();
  ~TempWinRoot();
  TempWinRoot(const TempWinRoot&) = delete;
  TempWinRoot& operator=(const TempWinRoot&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

// Kills every test service process of this root (they note their pids in svc.pids) that is still
// there, also after a failed test.
void killTestServices(const std::string& root);

#endif
