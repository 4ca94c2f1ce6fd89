// Base classes: objects, lists, string lists, components, properties.
#ifndef VCL_CLASSES_H
#define VCL_CLASSES_H

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "vcl/resource_values.h"

namespace vcl {

// Strings are 8-bit Windows-1252 text.
using AnsiString = std::string;

namespace detail {
template <class> struct getter_traits;
// Matches only const member functions without parameters, so a getter that is not const fails to
// compile as a Property. References and const are stripped from the result: a getter returning
// const std::string& would give type std::string.
template <class C, class R> struct getter_traits<R (C::*)() const> {
  using cls = C;
  using type = std::remove_cvref_t<R>;
};
}  // namespace detail

// A member that reads and writes through the owner's getter and setter, so that
// code can say `Button1->Enabled = false` and `int x = fmMain->Left`.
template <auto Get, auto Set = nullptr>
class Property {
  using Traits = detail::getter_traits<decltype(Get)>;
  using C = typename Traits::cls;

 public:
  using value_type = typename Traits::type;
  // Keeps a plain pointer to the object the property is a member of, so the two live and die
  // together.
  explicit Property(C* self) : self_(self) {}
  Property(const Property&) = delete;

  // Nothing is cached: each read calls the getter. The result is a value, so changing a set or
  // string read this way leaves the owner as it was until the changed value is assigned back.
  operator value_type() const { return (self_->*Get)(); }
  value_type get() const { return (self_->*Get)(); }
  // Lets a pointer property be followed directly, as in Image1->Picture->Graphic; for other value
  // types the operator does not take part.
  value_type operator->() const
    requires std::is_pointer_v<value_type>
  {
    return get();
  }
  Property& operator=(const value_type& v) {
    // Checked only when an assignment is compiled, so a property without a setter can still be
    // declared and read.
    static_assert(!std::is_same_v<decltype(Set), std::nullptr_t>, "read-only property");
    (self_->*Set)(v);
    // In a chain such as a->Left = b->Left = 5, the outer assignment reads b's getter again, so a
    // gets what b reports after its setter ran, which need not be 5.
    return *this;
  }
  // Copies the value through getter and setter. A memberwise assignment would copy self_ instead
  // and leave this property acting on the other object.
  Property& operator=(const Property& other) { return *this = other.get(); }

  friend bool operator==(const Property& p, const value_type& v) { return p.get() == v; }
  friend bool operator!=(const Property& p, const value_type& v) { return p.get() != v; }

 private:
  C* self_;
};

// Needed because the standard operator+ for strings is a template, and template deduction does not
// use the property's conversion to std::string.
template <auto G, auto S>
std::string operator+(const Property<G, S>& p, const std::string& s) { return p.get() + s; }
template <auto G, auto S>
std::string operator+(const std::string& s, const Property<G, S>& p) { return s + p.get(); }

class TObject {
 public:
  TObject() = default;
  // Properties inside an object point back at it, so a copied object would need its own; copying
  // is ruled out for every descendant.
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

struct TPoint {
  int x = 0;
  int y = 0;
};

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// List of untyped pointers; owns nothing.
class TList : public TObject {
 public:
  int Add(void* item);
  void Insert(int index, void* item);
  void Delete(int index);
  int Remove(void* item);
  int IndexOf(void* item) const;
  void Clear();
  int GetCount() const { return static_cast<int>(items_.size()); }
  void* Get(int index) const;
  void Put(int index, void* item);
  void* operator[](int index) const { return Get(index); }
  // A getter must be declared above the property that names it, here and in the classes below.
  Property<&TList::GetCount> Count{this};

 private:
  std::vector<void*> items_;
};

// Abstract list of strings with an object per line.
class TStrings : public TObject {
 public:
  virtual int GetCount() const = 0;
  virtual std::string Get(int index) const = 0;
  virtual void Put(int index, const std::string& s) = 0;
  virtual TObject* GetObject(int index) const = 0;
  virtual void PutObject(int index, TObject* obj) = 0;
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;

  int Add(const std::string& s);
  int AddObject(const std::string& s, TObject* obj);
  int IndexOf(const std::string& s) const;
  void Assign(const TStrings& other);
  std::string operator[](int index) const { return Get(index); }
  std::string GetText() const;  // lines joined with CR LF

  // The pointer names a virtual function, so Count on a TStringList calls that class's own
  // GetCount.
  Property<&TStrings::GetCount> Count{this};
};

class TStringList : public TStrings {
 public:
  int GetCount() const override { return static_cast<int>(lines_.size()); }
  std::string Get(int index) const override;
  void Put(int index, const std::string& s) override;
  TObject* GetObject(int index) const override;
  void PutObject(int index, TObject* obj) override;
  void Insert(int index, const std::string& s) override;
  void Delete(int index) override;
  void Clear() override { lines_.clear(); }

 private:
  // Text and object share one entry, so they stay paired when lines are inserted or deleted. The
  // object is a plain pointer: dropping a line or clearing the list does not destroy it.
  struct Line {
    std::string text;
    TObject* object = nullptr;
  };
  std::vector<Line> lines_;
};

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;  // destroys the owned components, last first

  TComponent* GetOwner() const { return owner_; }
  std::string GetName() const { return name_; }
  virtual void SetName(const std::string& name);
  int GetComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* GetComponent(int index) const;
  TComponent* FindComponent(const std::string& name) const;
  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);
  int GetTag() const { return tag_; }
  void SetTag(int t) { tag_ = t; }
  // Applies one property of a form resource; unknown names raise Exception.
  virtual void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader);

  // Has no setter, so assigning to Owner does not compile.
  Property<&TComponent::GetOwner> Owner{this};
  Property<&TComponent::GetName, &TComponent::SetName> Name{this};
  Property<&TComponent::GetComponentCount> ComponentCount{this};
  Property<&TComponent::GetTag, &TComponent::SetTag> Tag{this};

 private:
  TComponent* owner_ = nullptr;
  std::string name_;
  // Order matters here, since destruction runs from the last entry to the first.
  std::vector<TComponent*> components_;
  int tag_ = 0;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

}  // namespace vcl

#endif
