#include "load_options.h"

#include <cstdlib>
#include <cstring>

namespace {

bool toNumber(const char* text, double low, double high, double* out) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= low && v <= high)) return false;
  *out = v;
  return true;
}

}  // namespace

const char* loadUsage() {
  return "usage: lmload [-a lockmgr] [-c clients] [-d seconds] [-m ping|lock|shared] [-s ping bytes]\n"
         "  ping    echo round trips of -s bytes (default 100)\n"
         "  lock    lock + free cycles, each client on its own file\n"
         "  shared  lock + free cycles, every client on one file\n";
}

bool parseLoadOptions(int argc, char** argv, LoadOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const char* flag = argv[i];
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
        if (!toNumber(value, 0, 32 << 20, &n) || n != static_cast<int>(n)) {
          *error = "ping bytes must be 0..33554432";
          return false;
        }
        o->pingSize = static_cast<int>(n);
        break;
      case 'm':
        if (std::strcmp(value, "ping") == 0) {
          o->mode = LoadMode::Ping;
        } else if (std::strcmp(value, "lock") == 0) {
          o->mode = LoadMode::OwnFile;
        } else if (std::strcmp(value, "shared") == 0) {
          o->mode = LoadMode::SharedFile;
        } else {
          *error = std::string("unknown mode ") + value;
          return false;
        }
        break;
      default:
        *error = std::string("unknown option ") + flag;
        return false;
    }
  }
  return true;
}
