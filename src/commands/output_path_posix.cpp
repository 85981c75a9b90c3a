/*
 * Binds the native rules to POSIX: only "/" separates, and drives are no fault.
 */
#include "output_path.hpp"

std::optional<std::string_view> output_name_fault(std::string_view output_name) {
  return posix_output_name_fault(output_name);
}

const std::string_view kNativePathSeparators = "/";
