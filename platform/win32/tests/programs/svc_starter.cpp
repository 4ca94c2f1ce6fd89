// Starts one service, as a second console would: prints 0 or the Windows error.
#include <cstdio>

#include "windows.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DWORD error = 0;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = manager ? OpenServiceA(manager, argv[1], SERVICE_ALL_ACCESS) : nullptr;
  if (!service || !StartServiceA(service, 0, nullptr)) error = GetLastError();
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  std::printf("%lu\n", static_cast<unsigned long>(error));
  return error ? 1 : 0;
}
