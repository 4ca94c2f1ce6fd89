#include "vcl/resource.h"

#include <map>
#include <mutex>

#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/filectrl.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/shellbrowse.h"
#include "vcl/stdctrls.h"

namespace vcl {

namespace {

std::map<std::string, ComponentFactory>& Factories() {
  static std::map<std::string, ComponentFactory> map = [] {
    std::map<std::string, ComponentFactory> m;
    auto add = [&m]<class T>(const char* name, T*) {
      m[name] = [](TComponent* owner) -> TComponent* { return new T(owner); };
    };
    add("TButton", static_cast<TButton*>(nullptr));
    add("TEdit", static_cast<TEdit*>(nullptr));
    add("TLabel", static_cast<TLabel*>(nullptr));
    add("TCheckBox", static_cast<TCheckBox*>(nullptr));
    add("TListBox", static_cast<TListBox*>(nullptr));
    add("TPanel", static_cast<TPanel*>(nullptr));
    add("TImage", static_cast<TImage*>(nullptr));
    add("TStatusBar", static_cast<TStatusBar*>(nullptr));
    add("TMainMenu", static_cast<TMainMenu*>(nullptr));
    add("TPopupMenu", static_cast<TPopupMenu*>(nullptr));
    add("TMenuItem", static_cast<TMenuItem*>(nullptr));
    add("TLMDShellBrowseDialog", static_cast<TLMDShellBrowseDialog*>(nullptr));
    add("TLMDFileCtrl", static_cast<TLMDFileCtrl*>(nullptr));
    return m;
  }();
  return map;
}

}  // namespace

void RegisterComponentClass(const std::string& className, ComponentFactory factory) {
  Factories()[className] = std::move(factory);
}

TComponent* CreateComponentByClass(const std::string& className, TComponent* owner) {
  auto it = Factories().find(className);
  if (it == Factories().end()) throw Exception("Class " + className + " not found");
  return it->second(owner);
}

void ResourceLoader::Finish() {
  for (auto& fn : deferred_) fn();
  deferred_.clear();
}

TComponent* ResourceLoader::Resolve(const std::string& name) const {
  TComponent* c = form_->FindComponent(name);
  if (!c) throw Exception("Component " + name + " not found in the form resource");
  return c;
}

int PropInt(const PropValue& v, const std::string& name) {
  if (auto p = std::get_if<int>(&v)) return *p;
  throw Exception("Property " + name + " needs a number");
}

bool PropBool(const PropValue& v, const std::string& name) {
  if (auto p = std::get_if<bool>(&v)) return *p;
  throw Exception("Property " + name + " needs true or false");
}

std::string PropString(const PropValue& v, const std::string& name) {
  if (auto p = std::get_if<const char*>(&v)) return *p ? *p : "";
  throw Exception("Property " + name + " needs a text");
}

TNotifyEvent PropNotify(const PropValue& v, const std::string& name, const ResourceLoader& loader) {
  auto b = std::get_if<NotifyBinding>(&v);
  if (!b) throw Exception(name + " needs a handler");
  return [form = loader.Form(), call = b->call](TObject* s) { call(form, s); };
}

}  // namespace vcl
