#include "pxf_convert.hpp"

CommandReply convert(const Options&) { return CommandError{"convert: not built yet"}; }
