// One lock manager as the console sees it, and the two names it gets by.
#ifndef LOCKCONSOLE_LOCK_MANAGER_H
#define LOCKCONSOLE_LOCK_MANAGER_H

#include "vcl.h"

extern const AnsiString CompanyKey;  // "Tarnwick"
extern const AnsiString ProductKey;  // "Zelta Embedded"

class TLockManager : public TObject {
 public:
  AnsiString ManagerName;
  AnsiString InstallPath;  // not kept in the registry
  AnsiString SocketText;
  AnsiString ServiceName;  // as GetServiceName last formed it
  bool ServiceInstalled = false;
  bool ServiceActive = false;
  int32_t FileLimit = 0;
  int32_t QueueLimit = 0;
  int32_t UserLimit = 0;

  TLockManager() = default;
  TLockManager(const AnsiString& name, const AnsiString& path, const AnsiString& socket, int32_t files,
               int32_t queues, int32_t users);
  ~TLockManager() override;

  void SetManagerName(const AnsiString& v) { ManagerName = v; }
  void SetInstallPath(const AnsiString& v) { InstallPath = v; }
  void SetSocketText(const AnsiString& v) { SocketText = v; }
  void SetServiceActive(bool v) { ServiceActive = v; }
  void SetServiceInstalled(bool v) { ServiceInstalled = v; }
  void SetFileLimit(int32_t v) { FileLimit = v; }
  void SetQueueLimit(int32_t v) { QueueLimit = v; }
  void SetUserLimit(int32_t v) { UserLimit = v; }

  // The lock manager identifier N: the name, with ":" and the socket text when
  // the socket converts to a number above 0. Raises EConvertError otherwise.
  AnsiString GetNameWithSocket() const;
  // "Zelta Embedded (N)", also kept in ServiceName. Raises EConvertError.
  AnsiString GetServiceName();
};

#endif
