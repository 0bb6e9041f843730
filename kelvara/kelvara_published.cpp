// SPDX-License-Identifier: MIT
// The Kelvara unit's design-time surface: the published properties of TKelvara and Register.
#include "kelvara/kelvara.h"
#include "vcl/class_registry.h"

namespace Kelvara {

// Every writer does its work at once, in the form designer and while a form loads as at run
// time: Active opens or closes the driver, ActiveIRQ installs or releases the hook, IRQMasked
// masks or unmasks the line, IRQ selects a line (releasing a hook).
const vcl::TClassInfo& TKelvara::ClassInfo() {
  static const vcl::TClassInfo info{
      vcl::TClassBuilder<TKelvara>("TKelvara", vcl::TComponent::ClassInfo())
          .Property<&TKelvara::IsDriverOpen, &TKelvara::ReOpen>("Active")
          .Property<&TKelvara::IsIRQSet, &TKelvara::SetIRQ>("ActiveIRQ")
          .Property<&TKelvara::FOnHardwareInterrupt, &TKelvara::FOnHardwareInterrupt>(
              "OnHardwareInterrupt")
          .TypeName("THWInterrupt")
          .Property<&TKelvara::IsIRQMasked, &TKelvara::SetIRQMask>("IRQMasked")
          .Property<&TKelvara::FIRQ, &TKelvara::SetIRQNum>("IRQ")
          .TypeName("DWORD")};
  return info;
}

const vcl::TClassInfo& TKelvaraClass = TKelvara::ClassInfo();

void Register() {
  vcl::RegisterComponents("System", {&TKelvara::ClassInfo()});
}

}  // namespace Kelvara
