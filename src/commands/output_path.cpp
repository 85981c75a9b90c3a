/*
 * Checks an outputName under each platform's rules and reports a faulty name as an argument
 * failure of "options". Builds the output file path from the folder of savePath, the stem of
 * outputName and the command's extension. output_is_source_failure compares that built path with
 * the source video.
 */
#include "output_path.hpp"

#include "argument_failure.hpp"
#include "output_file.hpp"
#include "path_rules.hpp"

namespace {

// These checks run first under both rules, so "." and ".." report that they name no file.
std::optional<std::string_view> names_no_file(std::string_view output_name) {
  if (output_name.empty()) {
    return "an empty name";
  }
  if (output_name == ".") {
    return "\".\" names no file";
  }
  if (output_name == "..") {
    return "\"..\" names no file";
  }
  return std::nullopt;
}

constexpr std::string_view kSeparatorFault = "a path separator in the name";

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::optional<std::string_view> windows_output_name_fault(std::string_view output_name) {
  if (auto fault = names_no_file(output_name)) {
    return fault;
  }
  if (output_name.find_first_of("\\/") != std::string_view::npos) {
    return kSeparatorFault;
  }
  // Only an ASCII letter followed by a colon counts as a drive: "C:clip" is a fault, but "1:clip"
  // is not.
  if (output_name.size() >= 2 && is_ascii_letter(output_name[0]) && output_name[1] == ':') {
    return "a drive in the name";
  }
  return std::nullopt;
}

std::optional<std::string_view> posix_output_name_fault(std::string_view output_name) {
  if (auto fault = names_no_file(output_name)) {
    return fault;
  }
  if (output_name.find('/') != std::string_view::npos) {
    return kSeparatorFault;
  }
  return std::nullopt;
}

std::optional<CommandError> output_name_failure(std::string_view command,
                                                std::string_view output_name) {
  auto fault = output_name_fault(output_name);
  if (!fault) {
    return std::nullopt;
  }
  std::string reason = "invalid value for field `outputName`: ";
  reason += *fault;
  return CommandError{argument_failure("options", command, reason)};
}

std::optional<CommandError> output_is_source_failure(std::string_view command,
                                                     const Options& options,
                                                     const std::string& output) {
  if (!is_same_file(options.path, output)) {
    return std::nullopt;
  }
  return command_failure(command, "the output file " + output + " is the source video");
}

std::string output_path(const Options& options, std::string_view extension) {
  std::string_view save_path = options.savePath;
  std::string_view folder = save_path;
  // The text is cut just before the last name: "/videos/x.pxf" leaves "/videos/". With no name,
  // such as "/" or a last "..", the whole text is the folder.
  if (auto name = path_file_name(save_path)) {
    folder = save_path.substr(0, static_cast<std::size_t>(name->data() - save_path.data()));
  }
  std::string path(folder);
  // An empty folder gets no separator, so "" yields just "clip.pxf".
  if (!path.empty() && kNativePathSeparators.find(path.back()) == std::string_view::npos) {
    path += kNativePathSeparators.front();
  }
  // "clip.take2" contributes only "clip".
  path += file_name_stem(options.outputName);
  path += '.';
  path += extension;
  return path;
}
