// SPDX-License-Identifier: MIT
// TComponent: the framework's base class of components.
//
// A component may have an owner. An owner keeps the components it owns in order of insertion
// and destroys them, last first, when it is destroyed; a component destroyed on its own leaves
// its owner's list. A component has a Name, which is empty or a valid identifier (a letter or
// underscore followed by letters, digits or underscores) unique, without regard to letter case,
// among the components of its owner; an invalid or duplicate name is refused with
// EComponentError and the old name kept. Tag is a 32-bit value for the application's own use.
//
// Component state: the framework keeps a set of flags on each component: csLoading from the
// moment the form reader creates (or starts filling) it until its Loaded runs, csReading while
// the reader is applying its properties, csWriting while the form writer writes it,
// csDestroying once its destruction has begun (set on an owned component before its own
// destructor runs), csDesigning while a form designer holds it (SetDesigning). Components may
// look at the flags; nothing obliges them to.
//
// Notification: when a component is inserted into or removed from an owner, the owner and every
// component it owns are told through Notification (opInsert, opRemove). An owner destroying its
// components does not notify. Loaded is called by the form reader on every component it read,
// root first, after the whole form has been read; TComponent's Loaded clears csLoading.
//
// Cost: an owner finds a component by name through an index (letter case ignored), so naming
// and FindComponent take constant time whatever the number of siblings; so do Components(index)
// and removing the first or the last of an owner's components. Removing one from between them
// moves those after it up. TComponent's own Notification only passes the call on; an owner
// therefore passes it only to the components that can do something with it: those whose class
// reacts to notifications (its class info says so, see TClassInfo::ReactsToNotification; a
// class without a class info of its own is told everything) and those that own components
// themselves. Every component that reacts is told exactly as if every owned component were, in
// the same order, so inserting and removing cost what the reacting components cost, not what
// the siblings number.
//
// Published surface (vcl/typinfo.h): TComponent publishes Name (not stored: the form stream
// carries it in the object header) and Tag (default 0). Its DefineProperties adds the design
// position Left and Top, kept in DesignInfo (low 16 bits Left, high 16 bits Top) and written only
// when not 0.
//
// Destruction, parts before the whole: deleting a component (delete, or a unique_ptr's
// deleter) first marks it and what it owns csDestroying, then destroys the components it owns,
// last first, while every part of it, its own class's members included, is still intact, and
// only then runs its destructors, most derived first. A form whose owned components call into
// it (an interrupt handler on a component's wait thread, a timer) is therefore never called
// half-destroyed. An owner that is not made with new (held by value, on the stack or as a
// member) does not get this order by itself: its destructor calls DestroyComponents first.
// TComponent's own destructor destroys whatever is still owned, in the same order; when the
// framework is a debug build (NDEBUG not defined) it ends the process with a message instead if
// the owner is of a derived class, whose own part is gone by then.
//
// Components are created with new and an owner that takes them over, or with a null owner and
// then belong to the caller. Delete a component only once, and not while its owner is deleting
// it. A component class that also derives from other polymorphic classes lists TComponent first;
// component classes are not over-aligned. A component and its owner are used from one thread at
// a time.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/method_pointer.h"
#include "vcl/name_index.h"

namespace vcl {

class TClassInfo;
class TComponent;
class TFiler;
class TReader;
class TWriter;

class EComponentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum TComponentStateFlag : std::uint32_t {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,
  csDesigning = 1u << 4,
};
using TComponentState = std::uint32_t;

enum class TOperation { opInsert, opRemove };

class TComponent {
 public:
  // The framework's virtual constructor: every component class has one taking the owner.
  explicit TComponent(TComponent* AOwner);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  virtual ~TComponent();
  // Deleting a component: what it owns goes first, then the component (see the introduction).
  // Components are allocated by the global operator new through the class's own, which pairs
  // with this operator delete.
  static void* operator new(std::size_t size);
  void operator delete(TComponent* component, std::destroying_delete_t);
  // Frees the block of a component whose constructor threw.
  static void operator delete(void* block);

  // Destroys the owned components now, last first, without notifying. An owner held by value
  // calls it first in its destructor; any owner may call it to drop what it owns.
  void DestroyComponents();

  // The class of this object as the framework knows it: its own TClassInfo, or that of its
  // nearest ancestor that declares one.
  const TClassInfo& ClassType() const;
  const std::string& ClassName() const;
  bool InheritsFrom(const TClassInfo& ancestor) const;
  static const TClassInfo& ClassInfo();

  TComponent* Owner() const { return FOwner; }

  int ComponentCount() const { return static_cast<int>(FComponents.size() - FFirst); }
  // The owned component at index (0 to ComponentCount() - 1); throws EComponentError outside.
  TComponent* Components(int index) const;
  // The owned component with the given name (letter case ignored), or null.
  TComponent* FindComponent(std::string_view name) const;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& NewName);

  std::int32_t Tag() const { return FTag; }
  void SetTag(std::int32_t Value) { FTag = Value; }

  // The design position, Left in the low 16 bits and Top in the high 16 bits.
  std::int32_t DesignInfo() const { return FDesignInfo; }
  void SetDesignInfo(std::int32_t Value) { FDesignInfo = Value; }

  TComponentState ComponentState() const { return FComponentState; }
  // Sets or clears csDesigning on this component and every component it owns.
  void SetDesigning(bool Value);

  // The published method of this object's class named name, bound to this object; not assigned
  // when there is none.
  TMethod MethodAddress(std::string_view name) const;
  // The name of the published method of this object's class whose code part is code; empty
  // when there is none.
  std::string MethodName(TMethod::CodeFn code) const;

  // Whether text is a valid component name: an identifier of ASCII letters, digits and '_'
  // that does not start with a digit.
  static bool IsValidIdent(std::string_view text);

 protected:
  // Called on every component the form reader read, after the whole form was read.
  virtual void Loaded();
  // Called when AComponent is inserted into or removed from this component's owner or this
  // component. TComponent passes it on to the components it owns.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Declares the values a component streams besides its published properties (see TFiler).
  virtual void DefineProperties(TFiler& Filer);

 private:
  friend class TReader;
  friend class TWriter;

  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  void Destroying();
  void ReadLeft(TReader& reader);
  void ReadTop(TReader& reader);
  // Whether the owner must pass notifications to this component (see Notification).
  bool NeedsNotification() const;
  // Whether this object's class reacts to notifications, as far as the framework can know.
  bool ReactsToNotification() const;
  // Decides, for the owned components not yet classified, which must be notified; stops at
  // skip (a component being inserted or removed, whose own class is not yet, or no longer,
  // the one it is created as).
  void ClassifyOwned(const TComponent* skip);
  void AddListener(TComponent* component);
  void RemoveListener(TComponent* component);
  void ForgetName(const TComponent* component);
  // Takes the owned component at position at of FComponents out of the list.
  void EraseOwned(std::size_t at);

  TComponent* FOwner = nullptr;
  std::string FName;
  std::int32_t FTag = 0;
  std::int32_t FDesignInfo = 0;
  TComponentState FComponentState = 0;

  // The owner's bookkeeping. Between calls:
  //  - FComponents[FFirst, end) are the owned components in the order they were inserted, none
  //    null; FComponents[0, FFirst) are null, the room the first ones left, given back once it
  //    is larger than what is owned. Each owned component's FIndex is its position here.
  //  - FNameIndex holds exactly the owned components whose name is not empty, each under its
  //    name.
  //  - FListeners holds, in order of FSeq, exactly the owned components at positions below
  //    FClassified whose NeedsNotification was true when they were classified or became so (an
  //    owner's first component), each with FListening set; the components at FClassified and
  //    after are not classified yet and are told regardless, with FClassifiedByOwner false.
  //  - FSeq orders the owned components as FComponents does; FNextSeq is above all of them.
  std::vector<TComponent*> FComponents;
  std::size_t FFirst = 0;
  std::size_t FIndex = 0;  // this component's position in its owner's FComponents
  detail::TNameIndex FNameIndex;
  std::vector<TComponent*> FListeners;
  std::size_t FClassified = 0;
  std::uint64_t FNextSeq = 0;
  std::uint64_t FSeq = 0;           // the order of insertion into the owner
  bool FListening = false;          // in the owner's FListeners
  bool FClassifiedByOwner = false;  // the owner has decided whether to notify it
  bool FDestroyingChildren = false;
  bool FOwnerOfDerivedClass = false;  // components were inserted while this was a derived class
};

}  // namespace vcl
