// Main menus, popup menus and their items.
#ifndef VCL_MENUS_H
#define VCL_MENUS_H

#include <vector>

#include "vcl/classes.h"
#include "vcl/resource.h"

class QAction;
class QMenu;

namespace vcl {

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* AOwner);
  ~TMenuItem() override;
  std::string GetCaption() const { return caption_; }
  void SetCaption(const std::string& v);
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool v);
  bool GetVisible() const { return visible_; }
  void SetVisible(bool v);
  int GetCount() const { return static_cast<int>(items_.size()); }
  TMenuItem* GetItem(int i) const { return items_.at(i); }
  TMenuItem* GetParentItem() const { return parentItem_; }
  void Add(TMenuItem* item);
  void Remove(TMenuItem* item);
  bool IsLine() const { return caption_ == "-"; }
  virtual void Click();  // runs OnClick; exceptions pass to the caller
  void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) override;

  QAction* Action() const { return action_; }
  QMenu* SubMenu();  // the item's items as a menu

  Property<&TMenuItem::GetCaption, &TMenuItem::SetCaption> Caption{this};
  Property<&TMenuItem::GetEnabled, &TMenuItem::SetEnabled> Enabled{this};
  Property<&TMenuItem::GetVisible, &TMenuItem::SetVisible> Visible{this};
  Property<&TMenuItem::GetCount> Count{this};

  TNotifyEvent OnClick;

 private:
  QAction* action_;
  QMenu* subMenu_ = nullptr;
  std::string caption_;
  bool enabled_ = true;
  bool visible_ = true;
  TMenuItem* parentItem_ = nullptr;
  std::vector<TMenuItem*> items_;
};

class TMenu : public TComponent {
 public:
  explicit TMenu(TComponent* AOwner);
  ~TMenu() override;
  TMenuItem* GetItems() const { return items_; }
  void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) override;

  Property<&TMenu::GetItems> Items{this};

 private:
  TMenuItem* items_;  // the root, holding the top-level items
};

class TMainMenu : public TMenu {
 public:
  explicit TMainMenu(TComponent* AOwner) : TMenu(AOwner) {}
};

class TPopupMenu : public TMenu {
 public:
  explicit TPopupMenu(TComponent* AOwner) : TMenu(AOwner) {}
  // Opens the menu with its top left corner at the screen position; returns
  // when the menu has closed, after the chosen item's OnClick.
  virtual void Popup(int X, int Y);
};

}  // namespace vcl

#endif
