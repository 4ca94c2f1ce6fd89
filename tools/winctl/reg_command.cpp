#include "winctl_commands.h"

int runRegCommand(int, char**) { return 2; }
