// SPDX-License-Identifier: MIT
// Form files: a form in any of its three file formats, read into components or written from
// them.
//
//   binary    the binary form stream, starting with "TPF0"
//   resource  the binary form stream inside a resource header (see vcl/filer.h)
//   text      the text form (see vcl/form_text.h)
//
// Reading goes through the binary form's reader in every case (TReader): the same creation
// through the class registry, the same property order and the same errors. Thread-safe as far
// as the components involved are: no state is kept.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "vcl/filer.h"
#include "vcl/reader.h"

namespace vcl {

enum class TFormFormat { Binary, Resource, Text };

// The largest form file ReadFormFile reads, far beyond any real form (the text form of a form
// with 100,000 components is about 6 MiB).
inline constexpr std::size_t kMaxFormFileSize = std::size_t{64} << 20;

// The bytes of the form file at path. EReadError naming the path when it cannot be opened or
// read, or when it holds more than kMaxFormFileSize bytes; reading stops there, so an endless
// source (/dev/zero, a pipe that never ends) costs no more than that.
TBytes ReadFormFile(const std::string& path);

// The format of a form file; EReadError when it is none of them.
TFormFormat DetectFormFormat(std::span<const std::uint8_t> data);

// The binary form stream of a form file in any format (a text form converted, a resource header
// taken off and checked).
TBytes FormStream(std::span<const std::uint8_t> data);

// Reads a form file in any format; see TReader::ReadRootComponent for root and the errors.
TComponent* ReadForm(std::span<const std::uint8_t> data, TComponent* root,
                     const TReader::TFindMethodEvent& findMethod = {});
TComponent* ReadForm(std::string_view data, TComponent* root,
                     const TReader::TFindMethodEvent& findMethod = {});

// Writes root and what it owns as a binary form stream (TWriter).
TBytes WriteForm(TComponent& root);
// The same as a text form.
std::string WriteFormText(TComponent& root);

// The resource-file form of a binary form stream, under resourceName.
TBytes WrapFormResource(std::span<const std::uint8_t> stream, std::string_view resourceName);

}  // namespace vcl
