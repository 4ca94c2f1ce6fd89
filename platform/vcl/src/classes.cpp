/*
 * Implements untyped pointer lists, string lists and the tree of components that own one another.
 * The shared string list operations are built from virtual primitives such as Get, Insert and
 * PutObject, so a list that keeps its lines elsewhere inherits them as they are. Range checks end
 * in one function that throws EListError. A component sits in at most one owner's list, and its
 * back pointer changes together with that list; deleting an owner deletes what it owns.
 */
#include "vcl/classes.h"

#include <algorithm>

#include "lists.h"
#include "vcl/sysutils.h"

namespace vcl {

void detail::ListIndexError(int index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

int TList::Add(void* item) {
  items_.push_back(item);
  return GetCount() - 1;
}

void TList::Insert(int index, void* item) {
  // An index equal to the count is allowed here and appends; Delete, Get and Put reject it.
  if (index < 0 || index > GetCount()) detail::ListIndexError(index);
  items_.insert(items_.begin() + index, item);
}

void TList::Delete(int index) {
  if (index < 0 || index >= GetCount()) detail::ListIndexError(index);
  items_.erase(items_.begin() + index);
}

int TList::Remove(void* item) {
  int i = IndexOf(item);
  if (i >= 0) Delete(i);
  return i;
}

int TList::IndexOf(void* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TList::Clear() { items_.clear(); }

void* TList::Get(int index) const {
  if (index < 0 || index >= GetCount()) detail::ListIndexError(index);
  return items_[index];
}

void TList::Put(int index, void* item) {
  if (index < 0 || index >= GetCount()) detail::ListIndexError(index);
  items_[index] = item;
}

int TStrings::Add(const std::string& s) {
  int i = GetCount();
  Insert(i, s);
  return i;
}

int TStrings::AddObject(const std::string& s, TObject* obj) {
  int i = Add(s);
  PutObject(i, obj);
  return i;
}

// Compares without regard to the case of A-Z and returns the first match, or -1.
int TStrings::IndexOf(const std::string& s) const {
  std::string wanted = LowerCase(s);
  for (int i = 0; i < GetCount(); ++i)
    if (LowerCase(Get(i)) == wanted) return i;
  return -1;
}

void TStrings::Assign(const TStrings& other) {
  Clear();
  for (int i = 0; i < other.GetCount(); ++i) AddObject(other.Get(i), other.GetObject(i));
}

// Every line is ended, the last one too: "a" and "b" give "a\r\nb\r\n", and an empty list gives
// empty text.
std::string TStrings::GetText() const {
  std::string out;
  for (int i = 0; i < GetCount(); ++i) out += Get(i) + "\r\n";
  return out;
}

std::string TStringList::Get(int index) const {
  if (index < 0 || index >= GetCount()) detail::ListIndexError(index);
  return lines_[index].text;
}

void TStringList::Put(int index, const std::string& s) {
  if (index < 0 || index >= GetCount()) detail::ListIndexError(index);
  lines_[index].text = s;
}

TObject* TStringList::GetObject(int index) const {
  if (index < 0 || index >= GetCount()) detail::ListIndexError(index);
  return lines_[index].object;
}

void TStringList::PutObject(int index, TObject* obj) {
  if (index < 0 || index >= GetCount()) detail::ListIndexError(index);
  lines_[index].object = obj;
}

void TStringList::Insert(int index, const std::string& s) {
  if (index < 0 || index > GetCount()) detail::ListIndexError(index);
  lines_.insert(lines_.begin() + index, Line{s, nullptr});
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= GetCount()) detail::ListIndexError(index);
  lines_.erase(lines_.begin() + index);
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Deletes the newest component first. Each is unlinked before its delete, so its destructor
  // finds no owner and leaves this list alone. The list is read afresh on each turn, because a
  // dying component may take siblings with it and they unlink themselves.
  while (!components_.empty()) {
    TComponent* c = components_.back();
    components_.pop_back();
    c->owner_ = nullptr;
    delete c;
  }
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::SetName(const std::string& name) { name_ = name; }

void TComponent::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader&) {
  // End of the ApplyProperty chain: subclasses pass on names they don't handle, and one that is
  // unknown here too raises.
  if (name == "Tag") {
    auto v = std::get_if<int>(&value);
    if (!v) throw Exception("Property Tag needs a number");
    tag_ = *v;
    return;
  }
  throw Exception("Unknown property " + name + " of " + GetName());
}

TComponent* TComponent::GetComponent(int index) const {
  if (index < 0 || index >= GetComponentCount()) detail::ListIndexError(index);
  return components_[index];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // Unnamed components would otherwise match an empty name.
  if (name.empty()) return nullptr;
  std::string wanted = LowerCase(name);
  for (TComponent* c : components_)
    if (LowerCase(c->name_) == wanted) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* c) {
  // Leaving the old owner first keeps two owners from deleting the same component.
  if (c->owner_) c->owner_->RemoveComponent(c);
  components_.push_back(c);
  c->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  if (it != components_.end()) components_.erase(it);
  c->owner_ = nullptr;
}

}  // namespace vcl
