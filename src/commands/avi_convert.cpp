#include "avi_convert.hpp"

CommandReply convert_avi(const Options&) {
  return CommandError{"convert_avi: not built yet"};
}
CommandReply convert_mini_avi(const Options&) {
  return CommandError{"convert_mini_avi: not built yet"};
}
