#pragma once

// The texts of argument failures, shared by the handler's decoding and the command bodies that
// refuse an argument after it decoded. Pure functions; callable from any thread.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// "invalid argument `options` of command convert: " and the reason.
std::string argument_failure(std::string_view key, std::string_view command,
                             std::string_view reason);

// "null", "the boolean true", "the number 5", "the string \"x\"", "an array", "an object": the
// kind found, as argument-failure reasons name it.
std::string describe_json_value(const nlohmann::json& value);
