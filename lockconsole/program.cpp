#include "program.h"

#include "main_form.h"

int RunConsole() {
  try {
    Application->Initialize();
    Application->CreateForm(&fmMain);
    Application->Run();
  } catch (const Exception& e) {
    Application->ShowException(&e);
  }
  return 0;
}
