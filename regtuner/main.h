// The configurator's one window.
#ifndef REGTUNER_MAIN_H
#define REGTUNER_MAIN_H

#include "vcl.h"

class TForm1 : public TForm {
 public:  // published
  TButton* Button1 = Field<TButton>("Button1");
  TButton* Button2 = Field<TButton>("Button2");
  TStatusBar* StatusBar1 = Field<TStatusBar>("StatusBar1");
  void Button1Click(TObject* Sender);
  void Button2Click(TObject* Sender);
  void FormCreate(TObject* Sender);

 private:
  bool AutoMode = false;  // the command line carried the switch: no messages

 public:
  explicit TForm1(TComponent* Owner);
  ~TForm1() override;
};

extern TForm1* Form1;

#endif
