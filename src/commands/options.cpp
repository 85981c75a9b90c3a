#include "options.hpp"

std::size_t options_field_index(std::string_view) { return kOptionsFieldCount; }

Result<Options> decode_options(const nlohmann::json&) { return Failure{"not built yet"}; }
