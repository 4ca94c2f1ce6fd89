#include "winctl_commands.h"

int runEventLogCommand(int, char**) { return 2; }
