// lockhost: a Windows service that hosts one lock manager.
#include "host.h"

int main(int /*argc*/, char** argv) {
  if (zpStartup() != 0) return -1;
  if (lockhostInit(argv) != 1) return -1;

  SERVICE_TABLE_ENTRYA table[] = {{svcName, ServiceMain}, {nullptr, nullptr}};
  StartServiceCtrlDispatcherA(table);
  return 0;
}
