// Command line of lmload.
#ifndef LMLOAD_OPTIONS_H
#define LMLOAD_OPTIONS_H

#include <string>

enum class LoadMode { Ping, OwnFile, SharedFile };

struct LoadOptions {
  std::string lockMgrName = "LockManager";
  int clients = 1;
  double seconds = 5;
  LoadMode mode = LoadMode::Ping;
  int pingSize = 100;
};

// False with a message in *error when the arguments are not understood.
bool parseLoadOptions(int argc, char** argv, LoadOptions* options, std::string* error);
const char* loadUsage();

#endif
