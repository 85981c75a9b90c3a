#pragma once

// The full path of the program's own executable file, links resolved. It is determined once, by
// determine_executable_path() at the very start of main, before any thread exists; a failure then
// stands for the life of the process. executable_path() may be called from any thread afterwards.

#include <filesystem>

#include "result.hpp"

void determine_executable_path();
const Result<std::filesystem::path>& executable_path();
