// The configurator's program steps: the application, its one form, the message loop.
#ifndef REGTUNER_PROGRAM_H
#define REGTUNER_PROGRAM_H

// Runs the program to its end; its exit code.
int RunConfigurator();

#endif
