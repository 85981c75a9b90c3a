#include "file_metadata.hpp"

CommandReply metadata(std::string_view) { return CommandError{"metadata: not built yet"}; }
