#include "lock_managers.h"

#include <memory>

#include "main_form.h"
#include "props_form.h"
#include "registry_store.h"

TLockManagers::TLockManagers(TComponent* AOwner) : TListBox(AOwner) {
  Visible = true;
  Width = 80;
  Height = 140;
  Top = 8;
  Left = 8;
  Data = new TList;
}

TLockManagers::~TLockManagers() {
  for (int i = 0; i < Data->Count; ++i) delete Record(i);
  delete Data;
}

void TLockManagers::Add(TLockManager* lm) {
  Add(lm->ManagerName, lm->InstallPath, lm->SocketText, lm->FileLimit, lm->QueueLimit, lm->UserLimit);
}

void TLockManagers::Add(const AnsiString& name, const AnsiString& path, const AnsiString& socket, int32_t files,
                        int32_t queues, int32_t users) {
  auto made = std::make_unique<TLockManager>(name, path, socket, files, queues, users);
  int state = ServiceRunning(made->GetServiceName());
  if (state == 0) ServiceCreate(made.get());
  if (state != 2 && WriteLmRegistry(made.get())) {
    ServiceStart(made->GetServiceName());
    state = 2;
  }
  Items->Add(name + "  (" + socket + ")");
  TLockManager* lm = made.release();
  Data->Add(lm);
  if (state > 0) lm->SetServiceInstalled(true);
  if (state == 2) lm->SetServiceActive(true);
  if (fmMain) fmMain->btEgensk->Enabled = true;
}

void TLockManagers::Delete(int index) {
  if (index >= 0 && index < Items->Count) {
    TLockManager* lm = Record(index);
    if (Application->MessageBox("\xD8nsker du \xE5 slette " + Items->Get(index) + "?", "Slette?", MB_YESNO) == IDNO)
      return;
    if (ServiceDelete(lm->GetServiceName())) {
      DeleteLmRegistry(lm);
      Items->Delete(index);
      Data->Delete(index);
      delete lm;
      ItemIndex = index - 1;
    }
  }
  if (Items->Count == 0 && fmMain) fmMain->btEgensk->Enabled = false;
}

bool TLockManagers::Edit(TLockManager* lm, bool editable) {
  auto props = std::make_unique<TfmProps>(Application);
  if (!lm) return false;
  props->eName->Text = lm->ManagerName;
  props->ePath->Text = lm->InstallPath;
  props->eMaxFiles->Text = IntToStr(lm->FileLimit);
  props->eMaxQueues->Text = IntToStr(lm->QueueLimit);
  props->eMaxUsers->Text = IntToStr(lm->UserLimit);
  props->eSocket->Text = lm->SocketText;
  props->cbActive->Checked = lm->ServiceActive;
  props->cbInstalled->Checked = lm->ServiceInstalled;
  // The main window's frame first: it is on the screen, so the dialog's
  // frame, not shown yet, is reckoned as wide as the one measured there.
  int mainLeft = fmMain->Left, mainTop = fmMain->Top, mainWidth = fmMain->Width;
  props->Top = mainTop + props->Height / 5;
  props->Left = mainLeft + mainWidth / 2 - props->Width / 2;
  props->StartDir = fmMain->StartDir;
  if (!editable) {
    for (TControl* c : std::initializer_list<TControl*>{props->eName, props->ePath, props->eMaxFiles, props->eMaxQueues,
                                                        props->eMaxUsers, props->eSocket, props->btOk, props->btBrowse})
      c->Enabled = false;
    for (TControl* c : std::initializer_list<TControl*>{props->cbInstalled, props->cbActive, props->lbInstalled,
                                                        props->lbActive, props->btStop, props->btStart})
      c->Visible = true;
    props->ServiceName = lm->GetServiceName();
  }
  if (props->ShowModal() != mrOk) return false;
  lm->SetManagerName(props->eName->Text);
  lm->SetInstallPath(props->ePath->Text);
  lm->SetFileLimit(StrToInt(props->eMaxFiles->Text));
  lm->SetQueueLimit(StrToInt(props->eMaxQueues->Text));
  lm->SetUserLimit(StrToInt(props->eMaxUsers->Text));
  lm->SetSocketText(props->eSocket->Text);
  return true;
}

TLockManager* TLockManagers::GetCurrent() {
  if (ItemIndex >= 0) return Record(ItemIndex);
  return nullptr;
}

void TLockManagers::Dispatch(void* Message) {
  auto* m = static_cast<TMessage*>(Message);
  switch (m->Msg) {
    case WM_LBUTTONDBLCLK: OnDblClick(*m); break;
    case WM_RBUTTONUP: OnRightClick(*m); break;
    default: TListBox::Dispatch(Message); break;
  }
}

void TLockManagers::OnDblClick(TMessage& Message) {
  Message.Result = 0;
  if (ItemIndex >= 0) fmMain->puEgenskClick(this);
}

void TLockManagers::OnRightClick(TMessage& Message) {
  Message.Result = 0;
  if (ItemIndex < 0) return;
  TPoint at = ClientToScreen({LParamX(Message.LParam), LParamY(Message.LParam)});
  fmMain->PopUp->Popup(at.x, at.y);
}
