// Program entry of the configurator.
#include "main.h"

int main() {
  try {
    Application->Initialize();
    Application->CreateForm(&Form1);
    Application->Run();
  } catch (const Exception& e) {
    Application->ShowException(&e);
  }
  return 0;
}
