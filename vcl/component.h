// TComponent: the framework's base class of components.
//
// A component may have an owner. An owner keeps the components it owns in order of insertion
// and destroys them, last first, when it is destroyed; a component destroyed on its own leaves
// its owner's list. A component has a Name, which is empty or a valid identifier (a letter or
// underscore followed by letters, digits or underscores) unique, without regard to letter case,
// among the components of its owner; an invalid or duplicate name is refused with
// EComponentError and the old name kept.
//
// Components are created with new and an owner that takes them over, or with a null owner and
// then belong to the caller. Delete a component only once, and not while its owner is deleting
// it. A component and its owner are used from one thread at a time.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

class EComponentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TComponent {
 public:
  // The framework's virtual constructor: every component class has one taking the owner.
  explicit TComponent(TComponent* AOwner);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  virtual ~TComponent();

  TComponent* Owner() const { return FOwner; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  // The owned component at index (0 to ComponentCount() - 1); throws EComponentError outside.
  TComponent* Components(int index) const;
  // The owned component with the given name (letter case ignored), or null.
  TComponent* FindComponent(std::string_view name) const;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& NewName);

  // Whether text is a valid component name: an identifier of ASCII letters, digits and '_'
  // that does not start with a digit.
  static bool IsValidIdent(std::string_view text);

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
  bool FDestroyingChildren = false;
};

}  // namespace vcl
