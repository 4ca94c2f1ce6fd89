#include <gtest/gtest.h>

#include <ctime>

#include "support/child_program.h"
#include "support/temp_root.h"
#include "win32/machine.h"
#include "windows.h"

namespace {

TEST(EventLog, EntriesAreReadBackOldestFirst) {
  TempWinRoot root;
  EXPECT_TRUE(win32ReadEventLog().empty());
  time_t before = time(nullptr);
  HANDLE source = RegisterEventSourceA(nullptr, "Zelta Embedded (LM1)");
  ASSERT_NE(source, nullptr);
  LPCSTR one[] = {"lockhostInit Registry key for Lock Manager not found 2l"};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, one, nullptr));
  LPCSTR two[] = {"first", "", "third"};
  unsigned char raw[] = {1, 0, 2};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 7, 1000, nullptr, 3, 3, two, raw));
  ASSERT_TRUE(DeregisterEventSource(source));

  std::vector<Win32EventEntry> log = win32ReadEventLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].source, "Zelta Embedded (LM1)");
  EXPECT_EQ(log[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(log[0].strings, std::vector<std::string>{one[0]});
  EXPECT_GE(log[0].time, before);
  EXPECT_LE(log[0].time, time(nullptr));
  EXPECT_LT(log[0].record, log[1].record);
  EXPECT_EQ(log[1].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(log[1].category, 7);
  EXPECT_EQ(log[1].eventId, 1000u);
  EXPECT_EQ(log[1].strings, (std::vector<std::string>{"first", "", "third"}));
  EXPECT_EQ(log[1].data, (std::vector<unsigned char>{1, 0, 2}));
}

TEST(EventLog, EntriesOfAnotherProcessAreKept) {
  TempWinRoot root;
  ASSERT_EQ(runTestProgram("registry_child", {"event", "child", "from the child"}), 0);
  std::vector<Win32EventEntry> log = win32ReadEventLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].source, "child");
  EXPECT_EQ(log[0].strings, std::vector<std::string>{"from the child"});
}

TEST(EventLog, BadHandlesAndServersAreRefused) {
  TempWinRoot root;
  EXPECT_EQ(RegisterEventSourceA("\\\\elsewhere", "x"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  int notAHandle = 0;
  LPCSTR text[] = {"t"};
  EXPECT_FALSE(ReportEventA(&notAHandle, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, text, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DeregisterEventSource(&notAHandle));
  EXPECT_TRUE(win32ReadEventLog().empty());
}

}  // namespace
