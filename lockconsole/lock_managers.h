// The list of lock managers in the main window: one line and one record per
// lock manager, and what the administrator asks of them.
#ifndef LOCKCONSOLE_LOCK_MANAGERS_H
#define LOCKCONSOLE_LOCK_MANAGERS_H

#include "lock_manager.h"

class TLockManagers : public TListBox {
 public:  // published
  TList* Data;  // the records, owned by the list; entry i of Items and of Data match

  void OnDblClick(TMessage& Message);
  void OnRightClick(TMessage& Message);
  void Add(TLockManager* lm);
  void Add(const AnsiString& name, const AnsiString& path, const AnsiString& socket, int32_t files, int32_t queues,
           int32_t users);
  void Delete(int index);
  bool Edit(TLockManager* lm, bool editable);
  TLockManager* GetCurrent();
  void LoadLms();
  // 0: no manager or no such service; 1: exists; 2: interrogated as running.
  int ServiceRunning(const AnsiString& serviceName);
  bool ServiceCreate(TLockManager* lm);
  bool ServiceStart(const AnsiString& serviceName);
  bool ServiceDelete(const AnsiString& serviceName);
  void Dispatch(void* Message) override;

 public:
  explicit TLockManagers(TComponent* AOwner);
  ~TLockManagers() override;

 private:
  TLockManager* Record(int index) const { return static_cast<TLockManager*>(Data->Get(index)); }
};

#endif
