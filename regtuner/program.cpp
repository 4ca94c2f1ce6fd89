#include "program.h"

#include "main.h"

int RunConfigurator() {
  try {
    Application->Initialize();
    Application->CreateForm(&Form1);
    Application->Run();
  } catch (const Exception& e) {
    Application->ShowException(&e);
  }
  return 0;
}
