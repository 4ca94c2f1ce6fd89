// The properties dialog of one lock manager, and the installation of its files.
#ifndef LOCKCONSOLE_PROPS_FORM_H
#define LOCKCONSOLE_PROPS_FORM_H

#include "vcl.h"

class TfmProps : public TForm {
 public:  // published
  TStatusBar* StatusBar1 = Field<TStatusBar>("StatusBar1");
  TPanel* Panel1 = Field<TPanel>("Panel1");
  TLabel* lbName = Field<TLabel>("lbName");
  TLabel* lbPath = Field<TLabel>("lbPath");
  TLabel* lbPort = Field<TLabel>("lbPort");
  TEdit* eName = Field<TEdit>("eName");
  TEdit* ePath = Field<TEdit>("ePath");
  TEdit* eSocket = Field<TEdit>("eSocket");
  TPanel* Panel2 = Field<TPanel>("Panel2");
  TButton* btOk = Field<TButton>("btOk");
  TButton* btCancel = Field<TButton>("btCancel");
  TButton* btBrowse = Field<TButton>("btBrowse");
  TCheckBox* cbInstalled = Field<TCheckBox>("cbInstalled");
  TCheckBox* cbActive = Field<TCheckBox>("cbActive");
  TButton* btStop = Field<TButton>("btStop");
  TLabel* lbInstalled = Field<TLabel>("lbInstalled");
  TLabel* lbActive = Field<TLabel>("lbActive");
  TButton* btStart = Field<TButton>("btStart");
  TLabel* Label1 = Field<TLabel>("Label1");
  TLabel* Label2 = Field<TLabel>("Label2");
  TLabel* Label3 = Field<TLabel>("Label3");
  TEdit* eMaxFiles = Field<TEdit>("eMaxFiles");
  TEdit* eMaxQueues = Field<TEdit>("eMaxQueues");
  TEdit* eMaxUsers = Field<TEdit>("eMaxUsers");
  TLMDShellBrowseDialog* Browser = Field<TLMDShellBrowseDialog>("Browser");
  TLMDFileCtrl* StFop = Field<TLMDFileCtrl>("StFop");
  void btOkClick(TObject* Sender);
  void btBrowseClick(TObject* Sender);
  void btStartClick(TObject* Sender);
  void btStopClick(TObject* Sender);
  void eNameKeyPress(TObject* Sender, char& Key);

 public:
  AnsiString StartDir;     // where the installed file set is copied from
  AnsiString ServiceName;  // the service of the read-only view; empty when editable

  explicit TfmProps(TComponent* Owner);
  ~TfmProps() override;

 private:
  // After the warning: the start request or the stop control; true when accepted.
  bool ControlOwnService(bool start);
};

// The bytes that a lock manager name may not hold, as typed.
bool IsRefusedNameChar(unsigned char c);

// Why OK refuses this name with this socket text; empty when it is taken.
AnsiString NameRefusal(const AnsiString& name, const AnsiString& socket);

#endif
