// Form resources: a form described component by component, with the
// properties and event handlers each one binds, built by the library.
//
//   const ResourceObject TFORM1 = {"Form1", "TForm1",
//       {{"Caption", "..."}, {"ClientWidth", 300}, {"OnCreate", Handler(&TForm1::FormCreate)}},
//       {{"Button1", "TButton", {{"Left", 8}, {"Top", 8}, {"OnClick", Handler(&TForm1::Button1Click)}}, {}}}};
//   TForm1::TForm1(TComponent* Owner) : TForm(Owner, TFORM1) {}
//
// and in the class, after the form is built: TButton* Button1 = Field<TButton>("Button1");
// Children of a control lie in it; children of a menu or menu item are its items.
#ifndef VCL_RESOURCE_H
#define VCL_RESOURCE_H

#include <cstddef>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "vcl/classes.h"
#include "vcl/resource_values.h"

namespace vcl {

class TForm;

struct PropSetting {
  const char* name;
  PropValue value;
};

struct ResourceObject {
  const char* name;
  const char* className;
  std::vector<PropSetting> props;
  std::vector<ResourceObject> children;
};

template <class F>
NotifyBinding Handler(void (F::*method)(TObject*)) {
  return {[method](TComponent* form, TObject* sender) { (static_cast<F*>(form)->*method)(sender); }};
}
template <class F>
KeyPressBinding Handler(void (F::*method)(TObject*, char&)) {
  return {[method](TComponent* form, TObject* sender, char& key) {
    (static_cast<F*>(form)->*method)(sender, key);
  }};
}

// State of building one form: references by name are resolved at the end.
class ResourceLoader {
 public:
  explicit ResourceLoader(TForm* form) : form_(form) {}
  TForm* Form() const { return form_; }
  void Defer(std::function<void()> fn) { deferred_.push_back(std::move(fn)); }
  void Finish();
  TComponent* Resolve(const std::string& name) const;

 private:
  TForm* form_;
  std::vector<std::function<void()>> deferred_;
};

// Classes that resources may name; the library registers its own.
using ComponentFactory = std::function<TComponent*(TComponent* owner)>;
void RegisterComponentClass(const std::string& className, ComponentFactory factory);
template <class T>
void RegisterComponentClass(const std::string& className) {
  RegisterComponentClass(className, [](TComponent* owner) -> TComponent* { return new T(owner); });
}
TComponent* CreateComponentByClass(const std::string& className, TComponent* owner);

// Helpers for ApplyProperty implementations; raise Exception on a wrong type.
int PropInt(const PropValue& v, const std::string& name);
bool PropBool(const PropValue& v, const std::string& name);
std::string PropString(const PropValue& v, const std::string& name);
// The handler bound to the form that the loader builds.
TNotifyEvent PropNotify(const PropValue& v, const std::string& name, const ResourceLoader& loader);

}  // namespace vcl

#endif
