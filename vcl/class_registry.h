// SPDX-License-Identifier: MIT
// The class registry and the component palette.
//
// The class registry maps class names (letter case ignored) to the classes the form reader may
// create. RegisterClass adds a class; registering a second, different class under a name that is
// taken is refused with EFilerError, registering the same class again does nothing. The palette
// is what a form designer shows: pages in the order they were first named, each with its
// classes in the order they were registered. RegisterComponents puts classes on a page (and in
// the class registry) through RegisterComponentsProc, which a design tool may replace to see
// the calls itself; the framework's own procedure is DefaultRegisterComponents.
//
// A class leaves the registry and the palette when its TClassInfo is destroyed, as happens when
// the package module holding it is unloaded. Every function here may be called from any thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

class TClassInfo;

void RegisterClass(const TClassInfo& componentClass);
void RegisterClasses(std::span<const TClassInfo* const> classes);
void UnRegisterClass(const TClassInfo& componentClass);
// The registered class named className, or null.
const TClassInfo* GetClass(std::string_view className);
// The registered class named className; EClassNotFound when there is none.
const TClassInfo& FindClass(std::string_view className);

struct TPalettePage {
  std::string Name;
  std::vector<const TClassInfo*> Classes;
};

using TRegisterComponentsProc =
    std::function<void(std::string_view page, std::span<const TClassInfo* const> classes)>;

// Puts classes on the palette page named page, through RegisterComponentsProc.
void RegisterComponents(std::string_view page, std::span<const TClassInfo* const> classes);
void RegisterComponents(std::string_view page, std::initializer_list<const TClassInfo*> classes);

// The framework's palette registration: registers each class and appends it to page.
void DefaultRegisterComponents(std::string_view page, std::span<const TClassInfo* const> classes);

// Replaces the procedure RegisterComponents calls; an empty one restores
// DefaultRegisterComponents. Returns the previous one.
TRegisterComponentsProc SetRegisterComponentsProc(TRegisterComponentsProc proc);

// The palette's pages, in order. Pages left without classes are dropped.
std::vector<TPalettePage> PalettePages();

// Takes every registered class off the palette and out of the class registry (for tests and
// design tools that start over).
void ClearRegistry();

// Every registered class, in the order it was registered (for fixtures that put the registry
// back as it was, with PalettePages and DefaultRegisterComponents).
std::vector<const TClassInfo*> RegisteredClasses();

namespace detail {
// Called by ~TClassInfo.
void ForgetClass(const TClassInfo& componentClass);
// Takes every class for which which() is true off the registry and the palette (the classes of
// a package being unloaded).
void ForgetClassesWhere(const std::function<bool(const TClassInfo&)>& which);
}  // namespace detail

}  // namespace vcl
