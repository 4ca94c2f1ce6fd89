// The console's side of the service control manager: the registration of a
// lock manager's service, and the system's error texts. The four service
// operations are members of TLockManagers and are defined beside these.
#ifndef LOCKCONSOLE_SERVICE_CONTROL_H
#define LOCKCONSOLE_SERVICE_CONTROL_H

#include "lock_manager.h"
#include "windows.h"

// A double quote, the folder, "\lockhost.exe", a double quote, "- " and N.
// Raises EConvertError.
AnsiString ServiceImagePath(const TLockManager& lm);

// The Norwegian system text of a Windows error code, in a box captioned "Feil".
void ShowSystemError(DWORD code);

extern const char* const kScmOpenFailedText;  // "Service Control Manager kunne ikke åpnes"

#endif
