// SPDX-License-Identifier: MIT
// The class infos alive in the process by the C++ type they describe, for TClassInfo::Of; for
// the framework's own sources, not installed.
//
// TComponent::ClassType() runs on every property look-up, so the answer for a type is found
// without a lock, in time that does not grow with the number of classes: a hash table keyed by
// the type, probed with atomic loads. What it answers for a type is the class info declared for
// exactly that type (the oldest, if more than one is alive) or, for a type that declares none,
// that of its nearest ancestor, worked out once under the index's mutex and kept until a class
// info comes or goes. Every class info made or destroyed (a package module loaded or unloaded)
// takes the mutex and drops the kept answers, so no answer outlives the class info it names.
//
// A key is a copy of the type's mangled name, compared as std::type_info compares types, so the
// index never reads a std::type_info after the module holding it is gone. Nodes, and the slot
// arrays a growth replaces, are never freed: a reader may still be probing them. They take at
// most twice what the largest table needs, one node per type ever asked about.
#pragma once

#include <typeinfo>

namespace vcl {

class TClassInfo;
class TComponent;

namespace detail {

// Called by TClassInfo's constructor and destructor.
void IndexClass(const TClassInfo& componentClass);
void UnindexClass(const TClassInfo& componentClass);

// The class info of component's class (see above); root when no class info of its class or an
// ancestor's is alive. Any thread.
const TClassInfo& IndexedClassOf(const TComponent& component, const TClassInfo& root);

}  // namespace detail
}  // namespace vcl
