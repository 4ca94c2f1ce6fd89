/*
 * Turns the command line into a LoadOptions, taking strictly pairs of flag and value and stopping
 * at the first pair it cannot accept, with a message in *error. Numbers, addresses and names go
 * through small helpers that write their result only on success. What depends on two options, -H
 * against the peer and the default port, is settled after the loop, so the flags may come in any
 * order.
 */
#include "load_options.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

bool toNumber(const char* text, double low, double high, double* out) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  // Refuses text without a number, trailing characters and values out of range. The range test is
  // written negated so that "nan", which strtod accepts, is refused too: both comparisons are
  // false for it.
  if (end == text || *end != '\0' || !(v >= low && v <= high)) return false;
  *out = v;
  return true;
}

// HOST:PORT, the port after the last colon.
bool toHostPort(const char* text, std::string* host, int* port) {
  const char* colon = std::strrchr(text, ':');
  double n = 0;
  // toNumber lets fractions through, so a port of 80.5 passes the range and is refused here
  // because it differs from 80. The range is tested first, which keeps the cast to int within
  // bounds.
  if (!colon || colon == text || !toNumber(colon + 1, 1, 65535, &n) || n != static_cast<int>(n))
    return false;
  host->assign(text, colon);
  *port = static_cast<int>(n);
  return true;
}

// The value of one of the names, or false.
template <typename T, size_t N>
bool toChoice(const char* text, const std::pair<const char*, T> (&choices)[N], T* out) {
  for (const auto& [name, value] : choices) {
    if (std::strcmp(text, name) == 0) {
      *out = value;
      return true;
    }
  }
  return false;
}

constexpr std::pair<const char*, LoadPeer> kPeers[] = {
    {"lm", LoadPeer::LockManager}, {"redis", LoadPeer::Redis}, {"pg", LoadPeer::Postgres}};
constexpr std::pair<const char*, LoadMode> kModes[] = {
    {"ping", LoadMode::Ping}, {"lock", LoadMode::OwnFile}, {"shared", LoadMode::SharedFile}};

}  // namespace

const char* loadUsage() {
  return "usage: lmload [-p lm|redis|pg] [-a lockmgr] [-H host:port] [-c clients] [-d seconds]\n"
         "              [-m ping|lock|shared] [-s ping bytes]\n"
         "  -p      the server: a lock manager named by -a (default), or Redis or PostgreSQL\n"
         "          at -H (default 127.0.0.1:6379 and 127.0.0.1:5432; PostgreSQL as user\n"
         "          postgres, database postgres, trust authentication only)\n"
         "  ping    echo round trips of -s bytes (default 100); PostgreSQL: SELECT 1\n"
         "  lock    lock + free cycles, each client on its own file or key\n"
         "  shared  lock + free cycles, every client on one file or key\n";
}

const char* peerName(LoadPeer peer) {
  return peer == LoadPeer::LockManager ? "lm" : peer == LoadPeer::Redis ? "redis" : "pg";
}

bool parseLoadOptions(int argc, char** argv, LoadOptions* o, std::string* error) {
  bool hostGiven = false;
  for (int i = 1; i < argc; ++i) {
    const char* flag = argv[i];
    // A flag is one dash, one letter and a value after it, so a lone -p at the end is reported
    // here as an unknown argument, even though the letter is known.
    if (i + 1 >= argc || std::strlen(flag) != 2 || flag[0] != '-') {
      *error = std::string("unknown argument ") + flag;
      return false;
    }
    const char* value = argv[++i];
    double n = 0;
    switch (flag[1]) {
      case 'a':
        o->lockMgrName = value;
        break;
      case 'p':
        if (!toChoice(value, kPeers, &o->peer)) {
          *error = std::string("unknown peer ") + value;
          return false;
        }
        break;
      case 'H':
        if (!toHostPort(value, &o->host, &o->port)) {
          *error = std::string("-H needs host:port with a port 1..65535, not ") + value;
          return false;
        }
        hostGiven = true;
        break;
      case 'c':
        if (!toNumber(value, 1, 4096, &n) || n != static_cast<int>(n)) {
          *error = "clients must be 1..4096";
          return false;
        }
        o->clients = static_cast<int>(n);
        break;
      case 'd':
        if (!toNumber(value, 0.01, 3600, &n)) {
          *error = "seconds must be 0.01..3600";
          return false;
        }
        o->seconds = n;
        break;
      case 's':
        // 32 << 20 is 33554432, the limit named in the message; zero is allowed and gives an empty
        // ping.
        if (!toNumber(value, 0, 32 << 20, &n) || n != static_cast<int>(n)) {
          *error = "ping bytes must be 0..33554432";
          return false;
        }
        o->pingSize = static_cast<int>(n);
        break;
      case 'm':
        if (!toChoice(value, kModes, &o->mode)) {
          *error = std::string("unknown mode ") + value;
          return false;
        }
        break;
      default:
        *error = std::string("unknown option ") + flag;
        return false;
    }
  }
  // A lock manager is found by name; an address given for it would be silently ignored.
  if (hostGiven && o->peer == LoadPeer::LockManager) {
    *error = "-H is for -p redis or -p pg; a lock manager is named with -a";
    return false;
  }
  // Port 0 can only mean that no -H was given, since toHostPort accepts nothing below 1. A lock
  // manager keeps the 0.
  if (o->port == 0) o->port = o->peer == LoadPeer::Redis ? 6379 : o->peer == LoadPeer::Postgres ? 5432 : 0;
  return true;
}
