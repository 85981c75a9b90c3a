/*
 * Turns a failed call's name and error number into a Failure reading "call: system message".
 */
#include "result.hpp"

#include <string>
#include <system_error>

Failure system_failure(std::string_view call, int error_number) {
  std::string message(call);
  message += ": ";
  message += std::system_category().message(error_number);
  return Failure{std::move(message)};
}
