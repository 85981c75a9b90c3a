#include "file_metadata.hpp"

#include "file_status.hpp"
#include "mime_table.hpp"
#include "path_rules.hpp"
#include "utf8_text.hpp"

namespace {

nlohmann::json mime_types(std::optional<std::string_view> file_name) {
  nlohmann::json types = nlohmann::json::array();
  if (!file_name) {
    return types;
  }
  auto extension = file_name_extension(*file_name);
  if (!extension || extension->empty() || !is_valid_utf8(*extension)) {
    return types;
  }
  for (const auto& type : mime_types_for_extension(desktop_mime_table(), *extension)) {
    types.push_back(type);
  }
  return types;
}

}  // namespace

CommandReply metadata(std::string_view path) {
  auto file_name = path_file_name(path);
  // The object keeps its keys in ascending order, so it is written as created, len, mimes,
  // modified, name.
  nlohmann::json reply = {
      {"created", nullptr},  {"len", nullptr},  {"mimes", mime_types(file_name)},
      {"modified", nullptr}, {"name", nullptr},
  };
  if (file_name) {
    reply["name"] = to_valid_utf8(*file_name);
  }
  // The error itself is not reported: a file that cannot be queried is described by nulls.
  if (auto status = query_file_status(path)) {
    reply["len"] = status.value().size;
    reply["modified"] = status.value().modified;
    if (status.value().created) {
      reply["created"] = *status.value().created;
    }
  }
  return reply;
}
