// The meaning of a binary form stream, independent of how its values are tagged: the oracle of
// the round-trip target.
//
// Two streams mean the same when they have the same objects (flags byte, child position, class
// and object names, in order), the same properties in the same order, and the same values,
// where a value is compared as a component would receive it: an integer by its number whatever
// its tag, a string by the bytes TReader::ReadString gives (a wide string as its UTF-8), an
// identifier by its exact spelling, and False, True and nil as themselves (not as the
// identifiers that spell them). A stream TReader's value grammar does not accept throws
// EReadError.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzz {

// One token per object, property, value and list bracket.
std::vector<std::string> FormMeaning(std::span<const std::uint8_t> stream);

}  // namespace fuzz
