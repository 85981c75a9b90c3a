#pragma once

// The output file of every conversion: in the folder of savePath, the name outputName with its
// extension set to the command's. Pure functions of the options' text.

#include <optional>
#include <string>
#include <string_view>

#include "command_call.hpp"
#include "options.hpp"

// Why an outputName names no file inside the chosen folder ("a path separator in the name"),
// or none when it does. Empty, "." and ".." name no file; a separator or a drive would reach
// outside the folder.
std::optional<std::string_view> windows_output_name_fault(std::string_view output_name);
std::optional<std::string_view> posix_output_name_fault(std::string_view output_name);
std::optional<std::string_view> output_name_fault(std::string_view output_name);

// The argument failure of a conversion command for an outputName with a fault, under the native
// rules.
std::optional<CommandError> output_name_failure(std::string_view command,
                                                std::string_view output_name);

// The run-time failure of a conversion whose output file is its source video, which emptying or
// removing the output would destroy.
std::optional<CommandError> output_is_source_failure(std::string_view command,
                                                     const Options& options,
                                                     const std::string& output);

// The separators of the native path rules; the first is the one that output_path writes.
extern const std::string_view kNativePathSeparators;

// Only the folder of savePath is used: a last name in it, of a file or a folder, is dropped, while
// a root or a last ".." stays. The extension is the text after outputName's last ".", unless that
// "." is its first character.
std::string output_path(const Options& options, std::string_view extension);
