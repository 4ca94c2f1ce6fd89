/*
 * Runs the parser over two tables of argument lists: accepted ones are checked by peer, host and
 * port, refused ones by a part of their message. Each case starts from a fresh LoadOptions, so the
 * defaults show and nothing carries over from the case before.
 */
#include "load_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the arguments by value because the parser wants mutable char pointers, which point into
// this copy. They are collected only after the program name is inserted, as the insertion can move
// the strings.
bool parse(std::vector<std::string> args, LoadOptions* o, std::string* error) {
  args.insert(args.begin(), "lmload");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return parseLoadOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

// One case gives -H before -p redis: it passes only while the check of -H against the peer waits
// for the end of the parsing.
TEST(LoadOptions, PeersAndAddresses) {
  struct Case {
    std::vector<std::string> args;
    LoadPeer peer;
    std::string host;
    int port;
  } cases[] = {
      {{}, LoadPeer::LockManager, "127.0.0.1", 0},
      {{"-p", "lm", "-a", "LM:1"}, LoadPeer::LockManager, "127.0.0.1", 0},
      {{"-p", "redis"}, LoadPeer::Redis, "127.0.0.1", 6379},
      {{"-p", "pg"}, LoadPeer::Postgres, "127.0.0.1", 5432},
      {{"-H", "127.0.0.1:7000", "-p", "redis"}, LoadPeer::Redis, "127.0.0.1", 7000},
      {{"-p", "pg", "-H", "::1:65535"}, LoadPeer::Postgres, "::1", 65535},
  };
  for (const Case& c : cases) {
    LoadOptions o;
    std::string error;
    ASSERT_TRUE(parse(c.args, &o, &error)) << error;
    EXPECT_EQ(o.peer, c.peer);
    EXPECT_EQ(o.host, c.host);
    EXPECT_EQ(o.port, c.port);
  }
}

TEST(LoadOptions, RefusedArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-p", "mysql"}, "unknown peer mysql"},
      {{"-p"}, "unknown argument -p"},
      {{"-p", "redis", "-H", "127.0.0.1"}, "-H needs host:port"},
      {{"-p", "redis", "-H", ":6379"}, "-H needs host:port"},
      {{"-p", "redis", "-H", "127.0.0.1:0"}, "-H needs host:port"},
      {{"-p", "redis", "-H", "127.0.0.1:65536"}, "-H needs host:port"},
      {{"-p", "redis", "-H", "127.0.0.1:80x"}, "-H needs host:port"},
      {{"-H", "127.0.0.1:6379"}, "-H is for -p redis or -p pg"},
      {{"-c", "0"}, "clients must be 1..4096"},
      {{"-m", "exclusive"}, "unknown mode exclusive"},
  };
  for (const Case& c : cases) {
    LoadOptions o;
    std::string error;
    EXPECT_FALSE(parse(c.args, &o, &error)) << c.message;
    // Looks for a part of the message, since some go on with the refused value.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
