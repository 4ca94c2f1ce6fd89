// The option, environment and ini rules of lockprobe, without connecting.
#include "probe_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kUsage =
    "\nusage:  lockprobe [-a lmname] [-c count] [-s packetsize] [-m{t|p}] [-u username] "
    "[-z dir]\n\n"
    "       where -a  specifies the lock manager name\n"
    "             -c  count of transactions\n"
    "             -mt use the TCP lock manager (default)\n"
    "             -mp use the IP lock manager (if available)\n"
    "             -s  size of packet\n"
    "             -u  specifies the lockprobe user id\n"
    "             -z  specifies temporary directory\n";

struct Settings {
  int count = 5;
  int packetSize = 0;
  char userId[kUserIdBytes] = "";
  char lockMgrName[kLockMgrNameBytes] = "";
  char tempDir[kTempDirBytes] = "";
  char transportName[kTransportNameBytes] = "";
  ZpTransport transport = nullptr;
  int result = -99;
  std::string output;
};

// Each case runs in its own process (one CTest test per case): the environment is ours.
class ProbeSettings : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lockprobe-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    setenv("WINROOT", dir.c_str(), 1);
    unsetenv("LOCKMGR");
    unsetenv("DBTMP");
    // Never the working directory's ./zelta.ini.
    setenv("DBINI", (dir + "/absent.ini").c_str(), 1);
    ASSERT_EQ(zpStartup(), 0);
  }
  void TearDown() override {
    zpShutdown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void writeIni(const std::string& text) {
    std::string path = dir + "/zelta.ini";
    std::ofstream(path) << text;
    setenv("DBINI", path.c_str(), 1);
  }

  Settings parse(std::vector<std::string> args) {
    args.insert(args.begin(), "lockprobe");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Settings s;
    testing::internal::CaptureStdout();
    s.result = parseOptions(static_cast<int>(args.size()), argv.data(), &s.count, &s.packetSize,
                            s.userId, s.lockMgrName, s.tempDir, &s.transport, s.transportName);
    s.output = testing::internal::GetCapturedStdout();
    return s;
  }

  Settings resolve(std::vector<std::string> args) {
    Settings s = parse(std::move(args));
    EXPECT_EQ(s.result, 0) << s.output;
    completeSettings(s.userId, s.lockMgrName, s.tempDir, &s.transport, s.transportName);
    return s;
  }

  std::string dir;
};

// ---- options ----

std::string joined(const std::vector<std::string>& args) {
  std::string all;
  for (const std::string& a : args)
    all += (all.empty() ? "" : " ") + (a.size() > 20 ? a.substr(0, 20) + "..." : a);
  return "[" + all + "]";
}

struct OptionCase {
  std::vector<std::string> args;
  int result;
  int count;
  int packetSize;
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << joined(c.args); }

class Options : public ProbeSettings, public testing::WithParamInterface<OptionCase> {};

TEST_P(Options, GiveCountSizeOrUsage) {
  const OptionCase& c = GetParam();
  Settings s = parse(c.args);
  EXPECT_EQ(s.result, c.result);
  EXPECT_EQ(s.output, c.result == 0 ? "" : kUsage);
  if (c.result == 0) {
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.packetSize, c.packetSize);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Count, Options,
    testing::Values(OptionCase{{}, 0, 5, 0}, OptionCase{{"-c", "0"}, 0, 5, 0},
                    OptionCase{{"-c", "30001"}, 0, 5, 0}, OptionCase{{"-c", "x"}, 0, 5, 0},
                    OptionCase{{"-c", "30000"}, 0, 30000, 0}, OptionCase{{"-c", "12abc"}, 0, 12, 0},
                    OptionCase{{"-c", "  +7"}, 0, 7, 0}, OptionCase{{"-c", "-3"}, 0, 5, 0},
                    OptionCase{{"-c", "99999999999999999999"}, 0, 5, 0},
                    OptionCase{{"-C", "8"}, 0, 8, 0}, OptionCase{{"-count", "9"}, 0, 9, 0},
                    OptionCase{{"-c", "3", "-c", "4"}, 0, 4, 0},
                    // "-c" takes "-s" as its value; 100 is then no option.
                    OptionCase{{"-c", "-s", "100"}, 1, 0, 0}, OptionCase{{"-c", "-s"}, 0, 5, 0},
                    // Nothing to read after the last argument.
                    OptionCase{{"-c"}, 1, 0, 0}, OptionCase{{"-s"}, 1, 0, 0}));

INSTANTIATE_TEST_SUITE_P(Size, Options,
                         testing::Values(OptionCase{{"-s", "0"}, 0, 5, 200},
                                         OptionCase{{"-s", "30001"}, 0, 5, 200},
                                         OptionCase{{"-s", "1"}, 0, 5, 1},
                                         OptionCase{{"-s", "500"}, 0, 5, 500},
                                         OptionCase{{"-S", "abc"}, 0, 5, 200},
                                         OptionCase{{"-s", "30000", "-c", "2"}, 0, 2, 30000}));

INSTANTIATE_TEST_SUITE_P(
    Errors, Options,
    testing::Values(OptionCase{{"name"}, 1, 0, 0}, OptionCase{{"-"}, 1, 0, 0},
                    OptionCase{{""}, 1, 0, 0}, OptionCase{{"-x"}, 1, 0, 0},
                    OptionCase{{"-a"}, 1, 0, 0}, OptionCase{{"-a", "-c", "3"}, 1, 0, 0},
                    OptionCase{{"-u"}, 1, 0, 0}, OptionCase{{"-u", "-x"}, 1, 0, 0},
                    OptionCase{{"-z"}, 1, 0, 0}, OptionCase{{"-z", "-tmp"}, 1, 0, 0},
                    OptionCase{{"-m"}, 1, 0, 0}, OptionCase{{"-m", "t"}, 1, 0, 0},
                    OptionCase{{"-mx"}, 1, 0, 0}, OptionCase{{"-c", "3", "stray"}, 1, 0, 0}));

struct TextCase {
  std::vector<std::string> args;
  std::string name, userId, tempDir;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << joined(c.args); }

class TextOptions : public ProbeSettings, public testing::WithParamInterface<TextCase> {};

TEST_P(TextOptions, AreCutToTheirFields) {
  const TextCase& c = GetParam();
  Settings s = parse(c.args);
  ASSERT_EQ(s.result, 0) << s.output;
  EXPECT_EQ(s.lockMgrName, c.name);
  EXPECT_EQ(s.userId, c.userId);
  EXPECT_EQ(s.tempDir, c.tempDir);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextOptions,
    testing::Values(
        TextCase{{"-a", "LM:2153", "-u", "me", "-z", "C:\\tmp"}, "LM:2153", "me", "C:\\tmp"},
        TextCase{{"-aName", "X"}, "X", "", ""}, TextCase{{"-A", "one", "-a", "two"}, "two", "", ""},
        TextCase{{"-a", std::string(60, 'n')}, std::string(47, 'n'), "", ""},
        TextCase{{"-u", std::string(100, 'u')}, "", std::string(79, 'u'), ""},
        TextCase{{"-z", std::string(300, 'd')}, "", "", std::string(222, 'd')}));

struct TransportCase {
  std::string arg;
  std::string name;  // the transport the letter stands for
  bool known;        // whether the library provides it
};
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.arg; }

class TransportOption : public ProbeSettings, public testing::WithParamInterface<TransportCase> {};

TEST_P(TransportOption, ChoosesAKnownTransportOrRefuses) {
  const TransportCase& c = GetParam();
  Settings s = parse({c.arg});
  if (c.known) {
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.output, "");
    EXPECT_NE(s.transport, nullptr);
    EXPECT_EQ(s.transport, zpTransportByName(c.name.c_str()));
    EXPECT_EQ(s.transportName, c.name);
  } else {
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.output, "Invalid lock manager transport type\n" + kUsage);
  }
}

INSTANTIATE_TEST_SUITE_P(Letters, TransportOption,
                         testing::Values(TransportCase{"-mT", "TCP", true},
                                         TransportCase{"-mtcp", "TCP", true},
                                         TransportCase{"-mt", "TCP", true},
                                         TransportCase{"-mp", "IP", true},
                                         TransportCase{"-MP", "IP", true},
                                         TransportCase{"-mg", "General", false},
                                         TransportCase{"-mQ", "QNX", false}));

TEST_F(ProbeSettings, TcpIsAlwaysKnown) {
  Settings s = parse({"-mt"});
  EXPECT_EQ(s.result, 0);
  EXPECT_NE(s.transport, nullptr);
}

// ---- environment, ini file and defaults ----

TEST_F(ProbeSettings, NothingGivenTakesTheLibraryDefaults) {
  Settings s = resolve({});
  EXPECT_STREQ(s.userId, "PingUser");
  EXPECT_STREQ(s.lockMgrName, "LockManager");
  EXPECT_STREQ(s.tempDir, "C:\\TEMP\\");
  EXPECT_STREQ(s.transportName, "TCP");
  EXPECT_NE(s.transport, nullptr);
  EXPECT_EQ(s.transport, zpTransportByName("TCP"));
}

TEST_F(ProbeSettings, OptionsWinOverEnvironment) {
  setenv("DBTMP", "C:\\envtmp", 1);
  setenv("LOCKMGR", "EnvLM", 1);
  Settings s = resolve({"-z", "C:\\opt\\", "-a", "OptLM"});
  EXPECT_STREQ(s.tempDir, "C:\\opt\\");
  EXPECT_STREQ(s.lockMgrName, "OptLM");
}

TEST_F(ProbeSettings, EnvironmentIsCutAndGetsTheBackslash) {
  setenv("DBTMP", "C:\\envtmp", 1);
  setenv("LOCKMGR", std::string(60, 'e').c_str(), 1);
  Settings s = resolve({});
  EXPECT_STREQ(s.tempDir, "C:\\envtmp\\");
  EXPECT_EQ(std::string(s.lockMgrName), std::string(47, 'e'));
}

TEST_F(ProbeSettings, EnvironmentWinsOverTheIniFile) {
  writeIni("[lockmgr]\nname=IniLM\n[Zelta]\ndbtmp=C:\\initmp\n");
  setenv("LOCKMGR", "EnvLM", 1);
  Settings s = resolve({});
  EXPECT_STREQ(s.lockMgrName, "EnvLM");
  EXPECT_STREQ(s.tempDir, "C:\\initmp\\");
}

TEST_F(ProbeSettings, IniFileGivesNameDirectoryAndTransport) {
  writeIni("[lockmgr]\nname=IniLM\ntype=IP\n[Zelta]\ndbtmp=C:\\initmp\\\n");
  Settings s = resolve({});
  EXPECT_STREQ(s.lockMgrName, "IniLM");
  EXPECT_STREQ(s.tempDir, "C:\\initmp\\");
  EXPECT_STREQ(s.transportName, "IP");
  EXPECT_NE(s.transport, nullptr);
  EXPECT_EQ(s.transport, zpTransportByName("IP"));
}

TEST_F(ProbeSettings, TransportOptionWinsOverTheIniFile) {
  writeIni("[lockmgr]\ntype=IP\n");
  Settings s = resolve({"-mt"});
  EXPECT_STREQ(s.transportName, "TCP");
  EXPECT_EQ(s.transport, zpTransportByName("TCP"));
}

TEST_F(ProbeSettings, UnknownIniTransportFallsBackToTcp) {
  writeIni("[lockmgr]\ntype=Pigeon\n");
  Settings s = resolve({});
  EXPECT_STREQ(s.transportName, "TCP");
  EXPECT_EQ(s.transport, zpTransportByName("TCP"));
}

TEST_F(ProbeSettings, IniFileWithoutTheKeysGivesTheDefaults) {
  writeIni("[other]\nname=Nobody\n");
  Settings s = resolve({});
  EXPECT_STREQ(s.lockMgrName, "LockManager");
  EXPECT_STREQ(s.transportName, "TCP");
}

TEST_F(ProbeSettings, WithoutDbiniTheWorkingDirectorysIniFileIsRead) {
  writeIni("[lockmgr]\nname=HereLM\n");
  unsetenv("DBINI");
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  Settings s = resolve({});
  std::filesystem::current_path(before);
  EXPECT_STREQ(s.lockMgrName, "HereLM");
}

TEST_F(ProbeSettings, DirectoryEndingInBackslashStays) {
  Settings s = resolve({"-z", "C:\\tmp\\"});
  EXPECT_STREQ(s.tempDir, "C:\\tmp\\");
}

TEST_F(ProbeSettings, FullDirectoryGivesItsLastCharacterToTheBackslash) {
  Settings s = resolve({"-z", std::string(222, 'd')});
  EXPECT_EQ(std::string(s.tempDir), std::string(221, 'd') + "\\");
}

TEST_F(ProbeSettings, UserIdGivenIsKept) {
  Settings s = resolve({"-u", "Someone"});
  EXPECT_STREQ(s.userId, "Someone");
}

}  // namespace
