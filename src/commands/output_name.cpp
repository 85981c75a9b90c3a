#include "output_name.hpp"

CommandReply output_name(std::string_view) { return CommandError{"output_name: not built yet"}; }
