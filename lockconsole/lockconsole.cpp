// Program entry of the lock manager console.
#include "program.h"

int main() { return RunConsole(); }
