#pragma once

// The hash source by which a content security policy admits a script: "'sha256-", the Base64
// text of the SHA-256 digest of the script's bytes, "'".

#include <string>
#include <string_view>

std::string csp_hash_source(std::string_view script);
