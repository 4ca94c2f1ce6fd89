#include "winctl_commands.h"

int runScCommand(int, char**) { return 2; }
