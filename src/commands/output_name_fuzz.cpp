// Feeds any bytes, valid text or not, as a path to the default output name and to the path rules
// under it. The name is always 1 to 46 kept characters; a file name is always a whole component
// of the path itself.

#include "output_name.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "path_rules.hpp"
#include "utf8_text.hpp"

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void check_file_name(std::string_view path, std::optional<std::string_view> name,
                     std::string_view separators) {
  if (!name) {
    return;
  }
  require(!name->empty() && *name != "." && *name != "..");
  require(name->find_first_of(separators) == std::string_view::npos);
  require(name->data() >= path.data() && name->data() + name->size() <= path.data() + path.size());

  std::string joined(file_name_stem(*name));
  if (auto extension = file_name_extension(*name)) {
    joined += '.';
    joined += *extension;
  }
  require(joined == *name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  check_file_name(path, posix_path_file_name(path), "/");
  // A verbatim path keeps slashes in its names.
  check_file_name(path, windows_path_file_name(path), path.starts_with("\\\\?\\") ? "\\" : "\\/");

  CommandReply reply = output_name(path);
  const auto* value = std::get_if<nlohmann::json>(&reply);
  require(value != nullptr && value->is_string());
  const auto& name = value->get_ref<const std::string&>();
  require(!name.empty() && name.size() <= kOutputNameLimit);
  for (char c : name) {
    const bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      c == ' ' || c == '-' || c == '.' || c == '_';
    require(kept);
  }

  require(is_valid_utf8(to_valid_utf8(path)));
  require(is_valid_utf8(path) == (to_valid_utf8(path) == path));
  return 0;
}
