// Without a display and without a test script, message boxes never wait.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "temp_root.h"

namespace {

struct BoxRun {
  std::string out, err;
  int status;
};

BoxRun RunBoxes(const std::string& env, const std::string& args) {
  TempWinRoot root;
  std::string errFile = root.path() + "/stderr.txt";
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + env + " " VCL_TEST_PROGRAM_DIR
                    "/vcl_headless_boxes " + args + " 2>" + errFile;
  BoxRun r;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) r.out += buf;
  r.status = p ? pclose(p) : -1;
  std::ifstream in(errFile);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

}  // namespace

TEST(Headless, BoxesGoToStandardErrorAndTakeTheirDefaultButton) {
  struct Case {
    const char* flags;
    const char* answer;
  };
  const Case cases[] = {
      {"0", "1"},      // MB_OK: OK
      {"48", "1"},     // MB_OK | MB_ICONEXCLAMATION
      {"1", "1"},      // MB_OKCANCEL: OK
      {"257", "2"},    // MB_OKCANCEL | MB_DEFBUTTON2: Cancel
      {"2", "3"},      // MB_ABORTRETRYIGNORE: Abort
      {"515", "2"},    // MB_YESNOCANCEL | MB_DEFBUTTON3: Cancel
      {"36", "6"},     // MB_YESNO | MB_ICONQUESTION: Yes
      {"292", "7"},    // MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2: No
      {"5", "4"},      // MB_RETRYCANCEL: Retry
  };
  std::string args, expectOut, expectErr;
  for (const Case& c : cases) {
    args += std::string(" 'Restart n\xF8" "dvendig' 'Vil du?' ") + c.flags;
    expectOut += std::string(c.answer) + "\n";
    expectErr += "Restart n\u00F8dvendig: Vil du?\n";
  }
  for (const char* env : {"", "QT_QPA_PLATFORM=offscreen DISPLAY=:99"}) {
    BoxRun r = RunBoxes(env, args);
    EXPECT_EQ(r.status, 0) << env;
    EXPECT_EQ(r.out, expectOut) << env;
    EXPECT_NE(r.err.find(expectErr), std::string::npos) << env << "\n" << r.err;
  }
}
