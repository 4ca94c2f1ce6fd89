// Program entry of the configurator.
#include "program.h"

int main() { return RunConfigurator(); }
