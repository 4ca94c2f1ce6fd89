// Shows one message box per argument triple (caption, text, flags) as a program
// outside any test script does, and prints each answer on a line of its own.
#include <cstdio>
#include <cstdlib>

#include "vcl.h"

int main(int argc, char** argv) {
  Application->Initialize();
  for (int i = 1; i + 2 < argc; i += 3)
    std::printf("%d\n", Application->MessageBox(argv[i + 1], argv[i], std::atoi(argv[i + 2])));
  return 0;
}
