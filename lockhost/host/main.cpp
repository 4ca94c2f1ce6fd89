// lockhost: a Windows service that hosts one lock manager.
#include <sys/resource.h>

#include "host.h"

namespace {

// Every client costs a descriptor, and so does every connection still waiting for its hello:
// the soft limit's usual 1024 is far below what the machine allows.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int /*argc*/, char** argv) {
  raiseDescriptorLimit();
  if (zpStartup() != 0) return -1;
  if (lockhostInit(argv) != 1) return -1;

  SERVICE_TABLE_ENTRYA table[] = {{svcName, ServiceMain}, {nullptr, nullptr}};
  StartServiceCtrlDispatcherA(table);
  return 0;
}
