#pragma once

// The test build's stand-in for the file dialogs: at each dialog it reads a JSON file that the
// test has written, {"open": null | path | [paths], "save": null | path}, and answers with it.
// null answers as a cancelled dialog.

#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

// kind: "open" or "save". An empty list stands for a cancelled dialog.
Result<std::vector<std::string>> read_dialog_answer(const std::string& answers_file,
                                                    std::string_view kind);
