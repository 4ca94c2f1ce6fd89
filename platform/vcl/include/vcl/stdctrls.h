// Buttons, edits, labels, check boxes and list boxes.
#ifndef VCL_STDCTRLS_H
#define VCL_STDCTRLS_H

#include <memory>

#include "vcl/controls.h"

namespace vcl {

// Modal results.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* AOwner);
  void SetText(const std::string& v) override;
  bool GetDefault() const { return default_; }
  void SetDefault(bool v);
  int GetModalResult() const { return modalResult_; }
  void SetModalResult(int v) { modalResult_ = v; }
  // Hands the button's modal result to its form, then runs OnClick.
  void Click() override;
  void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) override;

  Property<&TButton::GetDefault, &TButton::SetDefault> Default{this};
  Property<&TButton::GetModalResult, &TButton::SetModalResult> ModalResult{this};

 private:
  bool default_ = false;
  int modalResult_ = mrNone;
};

class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* AOwner);
  std::string GetText() const override;
  void SetText(const std::string& v) override;
  void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) override;
  // Runs OnKeyPress for a typed character (its Windows-1252 byte); the
  // character that results is typed, none when the handler set it to 0.
  void KeyPress(char& key);

  TKeyPressEvent OnKeyPress;
};

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* AOwner);
  void SetText(const std::string& v) override;
  bool GetAutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) override;

  Property<&TLabel::GetAutoSize, &TLabel::SetAutoSize> AutoSize{this};

 private:
  bool autoSize_ = true;
};

class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TComponent* AOwner);
  void SetText(const std::string& v) override;
  void SetBounds(int left, int top, int width, int height) override;
  bool GetChecked() const;
  void SetChecked(bool v);
  void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) override;

  Property<&TCheckBox::GetChecked, &TCheckBox::SetChecked> Checked{this};
};

class TListBox;

// The lines of a list box and their objects, kept in the list control itself.
class TListBoxStrings : public TStrings {
 public:
  explicit TListBoxStrings(TListBox* owner) : owner_(owner) {}
  int GetCount() const override;
  std::string Get(int index) const override;
  void Put(int index, const std::string& s) override;
  TObject* GetObject(int index) const override;
  void PutObject(int index, TObject* obj) override;
  void Insert(int index, const std::string& s) override;
  void Delete(int index) override;
  void Clear() override;

 private:
  void Check(int index) const;
  TListBox* owner_;
};

// Not sorted, single selection; the right button does not select.
class TListBox : public TWinControl {
 public:
  explicit TListBox(TComponent* AOwner);
  ~TListBox() override;
  TStrings* GetItems() const { return items_.get(); }
  int GetItemIndex() const;
  void SetItemIndex(int v);
  int ItemAtPos(const TPoint& p, bool existing) const;
  QWidget* ClientWidget() const override;
  void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) override;

  Property<&TListBox::GetItems> Items{this};
  Property<&TListBox::GetItemIndex, &TListBox::SetItemIndex> ItemIndex{this};

 private:
  std::unique_ptr<TListBoxStrings> items_;
};

}  // namespace vcl

#endif
