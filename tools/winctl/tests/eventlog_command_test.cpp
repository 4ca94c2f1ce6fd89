#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "temp_root.h"
#include "windows.h"

namespace {

std::string eventlogOutput(int* exitCode) {
  std::string command = std::string(LM_BIN_DIR) + "/winctl eventlog";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  int status = pclose(pipe);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(WinctlEventLog, PrintsEntriesOldestFirstOneALine) {
  TempWinRoot root;
  int exitCode = -1;
  EXPECT_EQ(eventlogOutput(&exitCode), "");
  EXPECT_EQ(exitCode, 0);

  HANDLE source = RegisterEventSourceA(nullptr, "Zelta Embedded (LM1)");
  ASSERT_NE(source, nullptr);
  LPCSTR first[] = {"lockhostInit Registry key for Lock Manager not found 2l"};
  LPCSTR second[] = {"two\r\nlines", "joined"};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, first, nullptr));
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 2, 0, second, nullptr));
  DeregisterEventSource(source);

  std::string out = eventlogOutput(&exitCode);
  EXPECT_EQ(exitCode, 0);
  size_t firstEnd = out.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  std::string line1 = out.substr(0, firstEnd), line2 = out.substr(firstEnd + 1);
  // "YYYY-MM-DD HH:MM:SS<tab>type<tab>source<tab>text"
  EXPECT_EQ(line1.substr(19), "\tError\tZelta Embedded (LM1)\tlockhostInit Registry key for Lock Manager not found 2l");
  EXPECT_EQ(line1[4], '-');
  EXPECT_EQ(line2.substr(19), "\tInformation\tZelta Embedded (LM1)\ttwo  lines joined\n");
}

}  // namespace
