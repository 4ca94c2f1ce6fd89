// The console's main window, and the settings it proposes for a new lock manager.
#ifndef LOCKCONSOLE_MAIN_FORM_H
#define LOCKCONSOLE_MAIN_FORM_H

#include "lock_manager.h"
#include "lock_managers.h"

class TfmMain : public TForm {
 public:  // published
  TStatusBar* StatusBar1 = Field<TStatusBar>("StatusBar1");
  TMainMenu* MainMenu1 = Field<TMainMenu>("MainMenu1");
  TMenuItem* Program1 = Field<TMenuItem>("Program1");
  TMenuItem* Avslutt1 = Field<TMenuItem>("Avslutt1");
  TPanel* Panel1 = Field<TPanel>("Panel1");
  TPanel* Panel2 = Field<TPanel>("Panel2");
  TButton* btAdd = Field<TButton>("btAdd");
  TButton* btDelete = Field<TButton>("btDelete");
  TButton* btClose = Field<TButton>("btClose");
  TPopupMenu* PopUp = Field<TPopupMenu>("PopUp");
  TMenuItem* puSlett = Field<TMenuItem>("puSlett");
  TMenuItem* puEgensk = Field<TMenuItem>("puEgensk");
  TMenuItem* N1 = Field<TMenuItem>("N1");
  TButton* btEgensk = Field<TButton>("btEgensk");
  TPanel* Panel3 = Field<TPanel>("Panel3");
  TImage* Image2 = Field<TImage>("Image2");
  TImage* Image1 = Field<TImage>("Image1");
  void btAddClick(TObject* Sender);
  void btEgenskClick(TObject* Sender);
  void puEgenskClick(TObject* Sender);
  void btDeleteClick(TObject* Sender);
  void puSlettClick(TObject* Sender);
  void Avslutt1Click(TObject* Sender);

 public:
  TLockManagers* Managers = nullptr;
  AnsiString StartDir;  // the working directory at start-up: where the installed file set is copied from

  explicit TfmMain(TComponent* Owner);
  ~TfmMain() override;
};

extern TfmMain* fmMain;

// The proposal for the next lock manager when the list holds `entries` entries.
void ProposeSettings(TLockManager* lm, int entries);

#endif
