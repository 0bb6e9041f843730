// SPDX-License-Identifier: MIT
// The Dorvent package module: the Kelvara unit with its package identity and resources, built
// as the shared-library module "Dorvent" that the framework's package loader loads
// (vcl/package.h). This header names what the module holds; applications do not link it, they
// load it.
//
// Resources:
//   bitmap "TKELVARA"       the palette image of TKelvara: 24 x 24, 16 colours, a chip above a
//                           port plug; its lower left pixel is the transparent colour
//   icon group "MAINICON"   one 32 x 32, 16-colour icon of the same picture (icon id 1)
//   version data (id 1)     file and product version 1.0.0.0, translation 040904E4,
//                           OriginalFilename "Dorvent", ProductName "Kelvara", other texts empty
#pragma once

#include "vcl/resources.h"

namespace Kelvara {

inline constexpr char kDorventPackageName[] = "Dorvent";
inline constexpr char kPaletteBitmapName[] = "TKELVARA";
inline constexpr char kMainIconName[] = "MAINICON";
inline constexpr std::uint16_t kMainIconId = 1;
inline constexpr std::uint16_t kVersionId = 1;

// The module's resource directory, built on first use; safe to call from any thread.
const vcl::TResourceDirectory& DorventResources();

}  // namespace Kelvara
