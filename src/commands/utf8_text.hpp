#pragma once

// UTF-8 checks for text that may not have come through the JSON reader, which accepts only valid
// UTF-8. Pure functions.

#include <string>
#include <string_view>

bool is_valid_utf8(std::string_view text);

// The text with each ill-formed part (each maximal subpart of a sequence, as Unicode recommends)
// replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);
