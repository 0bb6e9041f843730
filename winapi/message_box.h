// SPDX-License-Identifier: MIT
// Message boxes.
//
// There is no window system: MessageBoxA hands the message to the process-wide presenter. The
// default presenter writes one line to standard error, "Caption: Text", and answers IDOK.
// Applications install their own presenter to show messages their way; tests install one that
// records the calls.
#pragma once

#include <functional>
#include <string_view>

#include "winapi/types.h"

namespace winapi {

// Shows text with caption in the given style (MB_* values) and returns the button pressed.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

using MessagePresenter =
    std::function<int(HWND owner, std::string_view text, std::string_view caption, UINT type)>;

// Installs presenter (an empty function restores the default) and returns the previous one.
// Calls already in progress finish with the presenter they started with.
MessagePresenter SetMessagePresenter(MessagePresenter presenter);

}  // namespace winapi
