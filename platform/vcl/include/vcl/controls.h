// Controls: geometry, parent, alignment, text, window messages.
#ifndef VCL_CONTROLS_H
#define VCL_CONTROLS_H

#include <cstdint>
#include <string>
#include <vector>

#include "vcl/classes.h"
#include "vcl/resource.h"

class QWidget;

// Window messages that controls hand to Dispatch.
#ifndef WM_LBUTTONDOWN
#define WM_LBUTTONDOWN 0x0201
#endif
#ifndef WM_LBUTTONUP
#define WM_LBUTTONUP 0x0202
#endif
#ifndef WM_LBUTTONDBLCLK
#define WM_LBUTTONDBLCLK 0x0203
#endif
#ifndef WM_RBUTTONDOWN
#define WM_RBUTTONDOWN 0x0204
#endif
#ifndef WM_RBUTTONUP
#define WM_RBUTTONUP 0x0205
#endif
#ifndef WM_RBUTTONDBLCLK
#define WM_RBUTTONDBLCLK 0x0206
#endif
#ifndef MK_LBUTTON
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010
#endif

namespace vcl {

struct TMessage {
  unsigned Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

// x in the low 16 bits, y in the high 16 bits, each a signed 16-bit number.
inline intptr_t MakeLParam(int x, int y) {
  return static_cast<intptr_t>(static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}
inline int LParamX(intptr_t l) { return static_cast<int16_t>(l & 0xFFFF); }
inline int LParamY(intptr_t l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class TWinControl;
class TForm;

class TControl : public TComponent {
 public:
  ~TControl() override;

  virtual int GetLeft() const;
  virtual void SetLeft(int v);
  virtual int GetTop() const;
  virtual void SetTop(int v);
  virtual int GetWidth() const;
  virtual void SetWidth(int v);
  virtual int GetHeight() const;
  virtual void SetHeight(int v);
  virtual void SetBounds(int left, int top, int width, int height);
  virtual int GetClientWidth() const;
  virtual void SetClientWidth(int v);
  virtual int GetClientHeight() const;
  virtual void SetClientHeight(int v);

  TWinControl* GetParent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);
  TAlign GetAlign() const { return align_; }
  void SetAlign(TAlign a);
  virtual bool GetEnabled() const;
  virtual void SetEnabled(bool v);
  virtual bool GetVisible() const { return visible_; }
  virtual void SetVisible(bool v);
  virtual std::string GetText() const;
  virtual void SetText(const std::string& v);
  int GetTabOrder() const { return tabOrder_; }
  void SetTabOrder(int v);

  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Runs OnClick (and what the control adds to it); exceptions pass to the caller.
  virtual void Click();
  TPoint ClientToScreen(const TPoint& p) const;
  TPoint ScreenToClient(const TPoint& p) const;
  TForm* GetParentForm() const;

  // The control's message map. Mouse buttons pressed, released and double
  // clicked on the control reach it as WM_LBUTTONDOWN ... WM_RBUTTONDBLCLK
  // (a TMessage, wParam the MK_ flags, lParam the client position) before the
  // toolkit sees them; the toolkit's own handling runs only when the message
  // reaches DefaultHandler, so an override that does not pass a message on
  // to the inherited Dispatch keeps it from the control.
  virtual void Dispatch(void* Message);
  // The control's own handling; WM_LBUTTONDBLCLK also runs OnDblClick.
  virtual void DefaultHandler(void* Message);
  intptr_t Perform(unsigned msg, uintptr_t wParam, intptr_t lParam);

  QWidget* Widget() const { return widget_; }
  virtual QWidget* ClientWidget() const { return widget_; }
  void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) override;

  Property<&TControl::GetLeft, &TControl::SetLeft> Left{this};
  Property<&TControl::GetTop, &TControl::SetTop> Top{this};
  Property<&TControl::GetWidth, &TControl::SetWidth> Width{this};
  Property<&TControl::GetHeight, &TControl::SetHeight> Height{this};
  Property<&TControl::GetClientWidth, &TControl::SetClientWidth> ClientWidth{this};
  Property<&TControl::GetClientHeight, &TControl::SetClientHeight> ClientHeight{this};
  Property<&TControl::GetParent, &TControl::SetParent> Parent{this};
  Property<&TControl::GetAlign, &TControl::SetAlign> Align{this};
  Property<&TControl::GetEnabled, &TControl::SetEnabled> Enabled{this};
  Property<&TControl::GetVisible, &TControl::SetVisible> Visible{this};
  Property<&TControl::GetText, &TControl::SetText> Caption{this};
  Property<&TControl::GetText, &TControl::SetText> Text{this};
  Property<&TControl::GetTabOrder, &TControl::SetTabOrder> TabOrder{this};

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;

 protected:
  TControl(TComponent* AOwner, QWidget* widget);
  std::string text_;  // for controls whose widget holds no text

 private:
  friend class TWinControl;
  QWidget* widget_;
  TWinControl* parent_ = nullptr;
  TAlign align_ = alNone;
  bool visible_ = true;
  int tabOrder_ = -1;
};

// A control that holds other controls and aligns them.
class TWinControl : public TControl {
 public:
  ~TWinControl() override;
  int GetControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* GetControl(int i) const { return controls_.at(i); }
  void Realign();
  void SetBounds(int left, int top, int width, int height) override;
  void SetFocus();
  bool Focused() const;

  Property<&TWinControl::GetControlCount> ControlCount{this};

 protected:
  TWinControl(TComponent* AOwner, QWidget* widget);
  void WatchClientResize();  // realign when the client area is resized from outside

 private:
  friend class TControl;
  friend class TForm;
  void InsertControl(TControl* c);
  void RemoveControl(TControl* c);
  void CollectTabChain(std::vector<QWidget*>& chain) const;
  std::vector<TControl*> controls_;
  bool aligning_ = false;
};

}  // namespace vcl

#endif
