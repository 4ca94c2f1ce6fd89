// winctl sc against the tests' own service program, as an administrator would use it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "temp_root.h"

namespace fs = std::filesystem;

namespace {

const std::string kWinctl = std::string(LM_BIN_DIR) + "/winctl";
const std::string kService = std::string(LM_BIN_DIR) + "/../tests/svc_service";

struct Result {
  int status = -1;
  std::string out;
};

class ScCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kService)) << kService << " is built with the win32 layer's tests";
    root_ = winroot_.path();
  }

  void TearDown() override {
    killTestServices(root_);
  }

  // Arguments are the tests' own, quoted for the shell.
  Result sc(const std::string& args) {
    Result r;
    std::string command = "'" + kWinctl + "' sc " + args + " 2>&1";
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) r.out += buf;
      int status = ::pclose(p);
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
  }

  static bool hasLine(const std::string& out, const std::string& key, const std::string& value) {
    return std::regex_search(out, std::regex("\\n\\s*" + key + "\\s*:\\s*" + value + "\\s"));
  }

  bool waitForState(const std::string& name, const std::string& state) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (hasLine(sc("query " + name).out, "STATE", state)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  TempWinRoot winroot_;
  std::string root_;
};

TEST_F(ScCommandTest, RoundTrip) {
  Result r = sc("create Probe binPath= '\"" + kService + "\" exit=9'");
  ASSERT_EQ(r.status, 0) << r.out;
  r = sc("query probe");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(hasLine(r.out, "STATE", "1  STOPPED")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "WIN32_EXIT_CODE", "1077")) << r.out;

  r = sc("start Probe");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(waitForState("Probe", "4  RUNNING"));
  r = sc("start Probe");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("1056"), std::string::npos) << r.out;

  r = sc("stop Probe");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(waitForState("Probe", "1  STOPPED"));
  EXPECT_TRUE(hasLine(sc("query Probe").out, "WIN32_EXIT_CODE", "9"));

  r = sc("delete Probe");
  ASSERT_EQ(r.status, 0) << r.out;
  r = sc("query Probe");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("1060"), std::string::npos) << r.out;
}

TEST_F(ScCommandTest, FailuresPrintTheWindowsError) {
  ASSERT_EQ(sc("create Twice binPath= '\"" + kService + "\"'").status, 0);
  struct Case {
    const char* args;
    const char* code;
  };
  const Case cases[] = {
      {"create twice binPath= x", "1073"},
      {"create 'a\\b' binPath= x", "123"},
      {"stop Twice", "1062"},
      {"start Nobody", "1060"},
      {"delete Nobody", "1060"},
  };
  for (const Case& c : cases) {
    Result r = sc(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.out.find(std::string("FAILED ") + c.code), std::string::npos) << c.args << r.out;
  }
  fs::create_directories(root_ + "/services");
  std::ofstream(root_ + "/services/.deny").put('\n');
  Result r = sc("query Twice");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("OpenSCManager FAILED 5"), std::string::npos) << r.out;
}

TEST_F(ScCommandTest, BadUsageIsRefused) {
  for (const char* args : {"", "query", "create X", "create X binPath=", "create X path= y",
                           "query a b", "pause X"})
    EXPECT_EQ(sc(args).status, 2) << args;
}

}  // namespace
