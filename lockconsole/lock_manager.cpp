#include "lock_manager.h"

const AnsiString CompanyKey = "Tarnwick";
const AnsiString ProductKey = "Zelta Embedded";

TLockManager::TLockManager(const AnsiString& name, const AnsiString& path, const AnsiString& socket, int32_t files,
                           int32_t queues, int32_t users)
    : ManagerName(name), InstallPath(path), SocketText(socket), FileLimit(files), QueueLimit(queues),
      UserLimit(users) {}

TLockManager::~TLockManager() = default;

AnsiString TLockManager::GetNameWithSocket() const {
  if (StrToInt(SocketText) > 0) return ManagerName + ":" + SocketText;
  return ManagerName;
}

AnsiString TLockManager::GetServiceName() {
  AnsiString name = ProductKey + " (" + GetNameWithSocket() + ")";
  ServiceName = name;
  return name;
}
