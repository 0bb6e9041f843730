// SPDX-License-Identifier: MIT
// A picture of a character display as a person would photograph it: the panel, every dot of
// every character cell (lit or not), the program's own CGRAM characters and the cursor, as a
// PNG file written with libpng.
#pragma once

#include <string>

#include "drivers/sim/hd44780.h"

namespace tool {

// Writes controller's display to path. Returns false with the reason in error.
bool WriteLcdPicture(const sim::Hd44780& controller, const std::string& path, std::string& error);

}  // namespace tool
