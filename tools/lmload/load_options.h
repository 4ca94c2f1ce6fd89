// Command line of lmload.
#ifndef LMLOAD_OPTIONS_H
#define LMLOAD_OPTIONS_H

#include <string>

enum class LoadMode { Ping, OwnFile, SharedFile };
// The server driven: a lock manager, or for comparison a Redis or PostgreSQL server.
enum class LoadPeer { LockManager, Redis, Postgres };

struct LoadOptions {
  LoadPeer peer = LoadPeer::LockManager;
  std::string lockMgrName = "LockManager";
  std::string host = "127.0.0.1";  // Redis and PostgreSQL only
  int port = 0;                     // 0: the peer's usual port
  int clients = 1;
  double seconds = 5;
  LoadMode mode = LoadMode::Ping;
  int pingSize = 100;
};

// False with a message in *error when the arguments are not understood.
bool parseLoadOptions(int argc, char** argv, LoadOptions* options, std::string* error);
const char* loadUsage();
const char* peerName(LoadPeer peer);

#endif
