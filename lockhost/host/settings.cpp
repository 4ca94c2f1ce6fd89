// The identifier from the command line, the names built from it, and the registry settings.
#include <cstring>
#include <string>

#include "host.h"

char lockMgrName[kLockMgrNameBytes];
char svcName[kSvcNameBytes];
uint32_t regMaxUsers;
uint32_t regMaxFiles;
uint32_t regMaxQueues;

namespace {

const char kInit[] = "lockhostInit";

LONG readValue(HKEY key, const char* name, void* value, DWORD size) {
  return RegQueryValueExA(key, name, nullptr, nullptr, static_cast<LPBYTE>(value), &size);
}

LONG readDword(HKEY key, const char* name, uint32_t* value) {
  return readValue(key, name, value, sizeof *value);
}

// The value may be stored without its NUL; one that fills all 48 bytes has no room for it and
// is longer than an identifier can be.
LONG readListenName(HKEY key) {
  std::memset(lockMgrName, 0, sizeof lockMgrName);
  LONG r = readValue(key, "LockManagerName", lockMgrName, sizeof lockMgrName);
  if (r != ERROR_SUCCESS) return r;
  if (std::memchr(lockMgrName, '\0', sizeof lockMgrName) == nullptr) return ERROR_MORE_DATA;
  return ERROR_SUCCESS;
}

}  // namespace

int lockhostInit(char** /*argv: split by our own rule from GetCommandLineA instead*/) {
  std::string identifier;
  if (!firstArgument(GetCommandLineA(), &identifier)) identifier = zpDefaultLockMgrName();

  buildServiceName(svcName, identifier.c_str());
  if (identifier.size() >= sizeof lockMgrName) {
    reportError(kInit, "Lock Manager name longer than 47 characters",
                static_cast<int>(identifier.size()));
    return 0;
  }
  std::memcpy(lockMgrName, identifier.c_str(), identifier.size() + 1);

  char keyPath[kKeyPathBytes];
  buildKeyPath(keyPath, lockMgrName);

  HKEY key = nullptr;
  LONG r = RegOpenKeyA(HKEY_LOCAL_MACHINE, keyPath, &key);
  if (r != ERROR_SUCCESS) {
    reportError(kInit, "Registry key for Lock Manager not found", r);
    return 0;
  }

  const char* failure = nullptr;
  if ((r = readListenName(key)) != ERROR_SUCCESS)
    failure = "Lock Manager name value not set in registry";
  else if ((r = readDword(key, "MAXUSERS", &regMaxUsers)) != ERROR_SUCCESS)
    failure = "Maximum Lock Manager users value not set in registry";
  else if ((r = readDword(key, "MAXFILES", &regMaxFiles)) != ERROR_SUCCESS)
    failure = "Maximum files under Lock Manager control value not set in registry";
  else if ((r = readDword(key, "MAXQUEUES", &regMaxQueues)) != ERROR_SUCCESS)
    failure = "Maximum size of the Lock Manager file lock request queue not set in registry";

  if (failure != nullptr) reportError(kInit, failure, r);
  RegCloseKey(key);
  return failure == nullptr ? 1 : 0;
}
