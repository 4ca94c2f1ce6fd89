/*
 * Chooses the client for the server under load and brackets the run with the platform library's
 * start and shutdown, which only the lock manager needs; for Redis and PostgreSQL both brackets do
 * nothing.
 */
#include "load_client.h"

#include "zeltaplat8.h"

bool startPeer(const LoadOptions& o, std::string* error) {
  if (o.peer == LoadPeer::LockManager && zpStartup() != 0) {
    *error = "the platform library did not start";
    return false;
  }
  return true;
}

void stopPeer(const LoadOptions& o) {
  if (o.peer == LoadPeer::LockManager) zpShutdown();
}

std::unique_ptr<LoadClient> newLoadClient(const LoadOptions& o, int index) {
  switch (o.peer) {
    case LoadPeer::Redis:
      return newRedisClient(o, index);
    case LoadPeer::Postgres:
      return newPostgresClient(o, index);
    case LoadPeer::LockManager:
      break;
  }
  return newLockManagerClient(o, index);
}
