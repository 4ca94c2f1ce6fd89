// lockprobe run as a program: against a lockhost.exe service, against a server of our own
// that answers wrongly, and against nothing.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lm_e2e.h"
#include "zeltaplat8.h"

namespace {

const std::string kBanner = "\nLockprobe Utility\nZelta Embedded 8.0 [06-Feb-2008]\n\n";

class LockprobeTest : public lme2e::LockManagerTest {
 protected:
  void SetUp() override {
    LockManagerTest::SetUp();
    // Never an ini file of the working directory.
    noIni = root->path() + "/no-zelta.ini";
  }

  lme2e::ProgramRun probe(const std::vector<std::string>& args) {
    return lme2e::runProgram(lme2e::binDir() + "/lockprobe", args,
                             {{"DBINI", noIni}, {"LOCKMGR", std::nullopt}, {"DBTMP", std::nullopt}});
  }

  std::string noIni;
};

// ---- against lockhost.exe ----

class AgainstService : public LockprobeTest {
 protected:
  void SetUp() override {
    LockprobeTest::SetUp();
    lm = addLockManager({.identifier = newIdentifier("Probe")}, "Probe");
    ASSERT_NE(lm, nullptr);
    ASSERT_TRUE(lm->service.start()) << "error " << lm->service.lastError;
    ASSERT_EQ(lm->service.waitFor(SERVICE_RUNNING).dwCurrentState, DWORD(SERVICE_RUNNING));
    // Running is reported before the lock manager listens.
    ASSERT_TRUE(lme2e::waitUntilListening(lm->identifier));
  }
  LockManager* lm = nullptr;
};

struct FixedCase {
  std::vector<std::string> options;
  std::string results;  // everything between the banner and the count line
  int count;
};
void PrintTo(const FixedCase& c, std::ostream* os) {
  for (const std::string& o : c.options) *os << o << ' ';
}

class FixedSize : public AgainstService, public testing::WithParamInterface<FixedCase> {};

TEST_P(FixedSize, PrintsEachEchoAndTheCount) {
  const FixedCase& c = GetParam();
  std::vector<std::string> args{"-a", lm->identifier};
  args.insert(args.end(), c.options.begin(), c.options.end());
  lme2e::ProgramRun run = probe(args);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output,
            kBanner + c.results + "\nGood transmits = " + std::to_string(c.count) + "\n");
}

std::string repeat(const std::string& s, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += s;
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Echoes, FixedSize,
    testing::Values(FixedCase{{"-c", "3", "-s", "500"}, "500 500 500 ", 3},
                    FixedCase{{"-s", "1"}, "1 1 1 1 1 ", 5},
                    FixedCase{{"-s", "0", "-c", "2"}, "200 200 ", 2},
                    FixedCase{{"-s", "30000", "-c", "2"}, "30000 30000 ", 2},
                    // A multiple of ten leaves an empty line before the count.
                    FixedCase{{"-c", "10", "-s", "7"}, repeat("7 ", 10) + "\n", 10},
                    FixedCase{{"-c", "20", "-s", "2", "-u", "Other", "-z", "C:\\tmp", "-mt"},
                              repeat(repeat("2 ", 10) + "\n", 2), 20}));

TEST_F(AgainstService, RandomSizesStandTenToALine) {
  lme2e::ProgramRun run = probe({"-a", lm->identifier, "-c", "25"});
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.output.substr(0, kBanner.size()), kBanner);
  std::istringstream text(run.output.substr(kBanner.size()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << run.output;
  EXPECT_EQ(lines[3], "Good transmits = 25");
  std::vector<size_t> perLine;
  for (size_t i = 0; i < 3; ++i) {
    std::istringstream words(lines[i]);
    size_t n = 0;
    for (std::string w; words >> w; ++n) {
      ASSERT_TRUE(std::regex_match(w, std::regex("[0-9]+"))) << w;
      EXPECT_GE(std::stoi(w), 1);
      EXPECT_LE(std::stoi(w), 1000);
    }
    perLine.push_back(n);
  }
  EXPECT_EQ(perLine, (std::vector<size_t>{10, 10, 5}));
}

TEST_F(AgainstService, NameFromTheEnvironmentAndTheIniFile) {
  lme2e::ProgramRun fromEnv = lme2e::runProgram(
      lme2e::binDir() + "/lockprobe", {"-c", "1", "-s", "4"},
      {{"DBINI", noIni}, {"LOCKMGR", lm->identifier}, {"DBTMP", std::nullopt}});
  EXPECT_EQ(fromEnv.exitCode, 0);
  EXPECT_EQ(fromEnv.output, kBanner + "4 \nGood transmits = 1\n");

  std::string ini = root->path() + "/probe.ini";
  FILE* f = std::fopen(ini.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "[lockmgr]\nname=%s\ntype=TCP\n", lm->identifier.c_str());
  std::fclose(f);
  lme2e::ProgramRun fromIni =
      lme2e::runProgram(lme2e::binDir() + "/lockprobe", {"-c", "1", "-s", "4"},
                        {{"DBINI", ini}, {"LOCKMGR", std::nullopt}, {"DBTMP", std::nullopt}});
  EXPECT_EQ(fromIni.exitCode, 0);
  EXPECT_EQ(fromIni.output, kBanner + "4 \nGood transmits = 1\n");
}

// ---- against a server of our own ----

// Listens under a name of its own, keeps every ping body it receives and answers each with
// what `alter` makes of it (echo number from 1); hangs up instead of the echo `hangUpAt`.
class EchoServer {
 public:
  using Alter = std::function<void(int echo, std::vector<unsigned char>* body)>;
  EchoServer(const std::string& name, Alter alter, int hangUpAt = 0)
      : alter_(std::move(alter)), hangUpAt_(hangUpAt) {
    ok_ = zp_lmcSetup(&link_, zpTransportByName("TCP")) == 0 &&
          zp_lmcListen(name.c_str(), &cell_, 4, link_) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~EchoServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (link_ != nullptr) zpLinkRelease(link_);
  }
  bool ok() const { return ok_; }
  std::vector<std::vector<unsigned char>> received() {
    std::lock_guard<std::mutex> hold(mutex_);
    return received_;
  }

 private:
  void serve() {
    int echoes = 0;
    while (!stop_) {
      int32_t conn = 0, type = 0, length = 0;
      void* body = nullptr;
      int r = zp_lmcWaitMsg(&conn, &type, &body, &length, 100, link_);
      if (r == ZP_WAIT_FATAL) return;
      if (r == ZP_WAIT_MESSAGE) {
        auto* bytes = static_cast<unsigned char*>(body);
        std::vector<unsigned char> answer(bytes, bytes + (body != nullptr ? length : 0));
        if (type == 17) {
          {
            std::lock_guard<std::mutex> hold(mutex_);
            received_.push_back(answer);
          }
          alter_(++echoes, &answer);
        }
        if (type == 17 && echoes == hangUpAt_)
          zpHangup(conn, link_);
        else
          zpReply(conn, answer.data(), static_cast<int32_t>(answer.size()), 0, link_);
      }
      zpMsgFree(body);
    }
  }

  Alter alter_;
  int hangUpAt_;
  ZpLink link_ = nullptr;
  int32_t cell_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::vector<unsigned char>> received_;
};

struct ShortCase {
  int count;
  int shortEcho;
  std::string results;
};
void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.count << "/" << c.shortEcho; }

class ShortEcho : public LockprobeTest, public testing::WithParamInterface<ShortCase> {};

TEST_P(ShortEcho, IsABadPingAndTheSeriesGoesOn) {
  const ShortCase& c = GetParam();
  std::string name = newIdentifier("Short");
  EchoServer server(name, [&](int echo, std::vector<unsigned char>* body) {
    if (echo == c.shortEcho) body->pop_back();
  });
  ASSERT_TRUE(server.ok());
  lme2e::ProgramRun run = probe({"-a", name, "-s", "500", "-c", std::to_string(c.count)});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output,
            kBanner + c.results + "\nGood transmits = " + std::to_string(c.count) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ShortEcho,
    testing::Values(ShortCase{5, 3, "500 500 Bad ping: 500 == 499?\n500 500 "},
                    // A bad tenth echo: its own line break and the tenth-ping one.
                    ShortCase{10, 10, repeat("500 ", 9) + "Bad ping: 500 == 499?\n\n"},
                    ShortCase{1, 1, "Bad ping: 500 == 499?\n"}));

TEST_F(LockprobeTest, EchoWithOtherBytesIsABadPing) {
  std::string name = newIdentifier("Garbled");
  EchoServer server(name, [](int echo, std::vector<unsigned char>* body) {
    if (echo == 2) (*body)[body->size() / 2] ^= 0xFF;
  });
  ASSERT_TRUE(server.ok());
  lme2e::ProgramRun run = probe({"-a", name, "-s", "500", "-c", "3"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, kBanner + "500 Bad ping: 500 == 500?\n500 \nGood transmits = 3\n");
}

TEST_F(LockprobeTest, EachPingCountsDownFromItsLength) {
  std::string name = newIdentifier("Pattern");
  EchoServer server(name, [](int, std::vector<unsigned char>*) {});
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(probe({"-a", name, "-s", "300", "-c", "2"}).exitCode, 0);
  std::vector<std::vector<unsigned char>> bodies = server.received();
  ASSERT_EQ(bodies.size(), 2u);
  for (const std::vector<unsigned char>& body : bodies) {
    ASSERT_EQ(body.size(), 300u);
    EXPECT_EQ(body[0], 44);
    EXPECT_EQ(body[43], 1);
    EXPECT_EQ(body[44], 0);
    EXPECT_EQ(body[45], 255);
    EXPECT_EQ(body[299], 1);
    for (size_t j = 0; j < body.size(); ++j)
      ASSERT_EQ(body[j], static_cast<unsigned char>(300 - j)) << j;
  }
  ASSERT_EQ(probe({"-a", name, "-s", "3", "-c", "1"}).exitCode, 0);
  EXPECT_EQ(server.received().back(), (std::vector<unsigned char>{3, 2, 1}));
}

// ---- failures ----

TEST_F(LockprobeTest, LockManagerNotRunningFailsToConnect) {
  std::string name = newIdentifier("Nobody");
  lme2e::ProgramRun run = probe({"-a", name});
  EXPECT_EQ(run.output, kBanner + "Failed to connect, status=" +
                            std::to_string(ZP_CONNECT_NO_ANSWER) + "\n");
  EXPECT_EQ(run.exitCode, ZP_CONNECT_NO_ANSWER);
}

TEST_F(LockprobeTest, AServerThatHangsUpFailsTheTransaction) {
  std::string name = newIdentifier("HangUp");
  EchoServer server(name, [](int, std::vector<unsigned char>*) {}, 2);
  ASSERT_TRUE(server.ok());
  // The probe ends at once and releases nothing: no leak check for a sanitizer build.
  lme2e::ProgramRun run = lme2e::runProgram(
      lme2e::binDir() + "/lockprobe", {"-a", name, "-s", "500", "-c", "3"},
      {{"DBINI", noIni}, {"LOCKMGR", std::nullopt}, {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}});
  EXPECT_EQ(run.output, kBanner + "500 Failed transaction, status=" +
                            std::to_string(ZP_XACT_LOST) + "\n");
  EXPECT_EQ(run.exitCode, ZP_XACT_LOST);
}

// lockprobe run from a folder of its own beside the library's failing stand-in.
TEST_F(LockprobeTest, ALinkThatCannotBeSetUpEndsWithMinusOne) {
  const std::filesystem::path folder = root->path() + "/failing-probe";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(lme2e::binDir() + "/lockprobe", folder / "lockprobe");
  std::filesystem::copy_file(LM_FAILING_LIBRARY, folder / "zeltaplat8.dll");
  std::ofstream(root->path() + "/zeltaplat8-fails") << "zp_lmcSetup 3\n";
  lme2e::ProgramRun run = lme2e::runProgram((folder / "lockprobe").string(), {"-a", "Nobody"},
                                            {{"DBINI", noIni}});
  EXPECT_EQ(run.output, kBanner + "Failed to setup lmc structure\n");
  EXPECT_EQ(run.exitCode, 255);
}

TEST_F(LockprobeTest, BadOptionPrintsTheUsageAndEndsWithOne) {
  lme2e::ProgramRun run = probe({"-q"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output.substr(0, kBanner.size()), kBanner);
  EXPECT_NE(run.output.find("\nusage:  lockprobe [-a lmname]"), std::string::npos);
  EXPECT_EQ(run.output.find("Failed"), std::string::npos);
}

}  // namespace
