/*
 * Builds menus from items that each hold one Qt action, which menu bars, submenus and popups only
 * borrow. A change to an item therefore shows wherever its action appears. An item's QMenu is made
 * when first needed, and from then on Add and Remove keep it in step with the item list. While a
 * script is active, popups are recorded and answered by it instead of being shown.
 */
#include "vcl/menus.h"

#include <QAction>
#include <QMenu>
#include <algorithm>

#include "script.h"
#include "vcl/ansi.h"
#include "vcl/forms.h"
#include "widgets.h"

namespace vcl {

void detail::AddMenuAction(QWidget* menu, TMenuItem* item) {
  // An item with children gets its submenu before its action is added, so it appears as a submenu
  // from the start.
  if (item->GetCount() > 0) item->SubMenu();
  menu->addAction(item->Action());
}

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {
  // Items can be created before anything else has started the toolkit, and the action needs it.
  TApplication::EnsureToolkit();
  action_ = new QAction;
  QObject::connect(action_, &QAction::triggered, [this] { RunHandler([this] { Click(); }); });
}

// Leaves the parent first, which also takes the action out of the parent's open QMenu. Children
// are not deleted, only cut loose, so they do not call back into this item later.
TMenuItem::~TMenuItem() {
  if (parentItem_) parentItem_->Remove(this);
  for (TMenuItem* child : items_) child->parentItem_ = nullptr;
  delete action_;
  delete subMenu_;
}

void TMenuItem::SetCaption(const std::string& v) {
  // The stored caption stays "-" even though the action's text is empty.
  caption_ = v;
  action_->setSeparator(v == "-");
  action_->setText(v == "-" ? QString() : ToQt(v));  // a line has no text beside it
}

void TMenuItem::SetEnabled(bool v) {
  enabled_ = v;
  action_->setEnabled(v);
}

void TMenuItem::SetVisible(bool v) {
  visible_ = v;
  action_->setVisible(v);
}

// An item has one parent at a time: adding it elsewhere moves it, and adding it again to the same
// parent puts it last.
void TMenuItem::Add(TMenuItem* item) {
  if (item->parentItem_) item->parentItem_->Remove(item);
  items_.push_back(item);
  item->parentItem_ = this;
  if (subMenu_) detail::AddMenuAction(subMenu_, item);
}

// An item that is not in the list is ignored. Removing does not delete it.
void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->parentItem_ = nullptr;
  if (subMenu_) subMenu_->removeAction(item->Action());
}

QMenu* TMenuItem::SubMenu() {
  if (!subMenu_) {
    subMenu_ = new QMenu;
    for (TMenuItem* item : items_) detail::AddMenuAction(subMenu_, item);
    action_->setMenu(subMenu_);
  }
  return subMenu_;
}

void TMenuItem::Click() {
  if (OnClick) OnClick(this);
}

void TMenuItem::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) {
  if (name == "Caption") {
    SetCaption(PropString(value, name));
  } else if (name == "Enabled") {
    SetEnabled(PropBool(value, name));
  } else if (name == "Visible") {
    SetVisible(PropBool(value, name));
  } else if (name == "OnClick") {
    OnClick = PropNotify(value, name, loader);
  } else {
    TComponent::ApplyProperty(name, value, loader);
  }
}

// The root item holds the top-level entries and is not shown itself. It has no owner, so the menu
// deletes it.
TMenu::TMenu(TComponent* AOwner) : TComponent(AOwner), items_(new TMenuItem(nullptr)) {}

TMenu::~TMenu() { delete items_; }

void TMenu::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) {
  if (name == "AutoPopup") return;
  TComponent::ApplyProperty(name, value, loader);
}

void TPopupMenu::Popup(int X, int Y) {
  auto& script = detail::Script();
  if (script.active) {
    script.popups.push_back({this, X, Y});
    if (!script.popup.empty()) {
      // Taken off the queue before it runs, so an action that opens another popup gets the next
      // entry and not itself again.
      auto action = std::move(script.popup.front());
      script.popup.pop_front();
      action(*this, X, Y);
    }
    return;
  }
  // The temporary menu blocks in exec until the user is done. Its destruction leaves the actions
  // alone, as they belong to the items.
  QMenu menu;
  TMenuItem* root = GetItems();
  for (int i = 0; i < root->GetCount(); ++i) detail::AddMenuAction(&menu, root->GetItem(i));
  menu.exec(QPoint(X, Y));
}

}  // namespace vcl
