// The console's program steps: the application, the main window, the message loop.
#ifndef LOCKCONSOLE_PROGRAM_H
#define LOCKCONSOLE_PROGRAM_H

// Runs the program to its end; its exit code, 0 in every case.
int RunConsole();

#endif
