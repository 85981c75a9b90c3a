/*
 * Reads the answers file afresh for each dialog and turns the entry for one dialog kind into a
 * list of paths.
 */
#include "dialog_answers.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

Result<std::vector<std::string>> read_dialog_answer(const std::string& answers_file,
                                                    std::string_view kind) {
  std::ifstream in(answers_file, std::ios::binary);
  if (!in) {
    return Failure{"cannot read the dialog answers " + answers_file};
  }
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns bad JSON into a discarded value, which is not an object, so
  // it ends in the failure below.
  auto answers = nlohmann::json::parse(text.str(), nullptr, false);
  std::string key(kind);
  if (!answers.is_object() || !answers.contains(key)) {
    return Failure{"the dialog answers " + answers_file + " hold no \"" + key + "\""};
  }
  const auto& answer = answers[key];
  std::vector<std::string> paths;
  if (answer.is_string()) {
    paths.push_back(answer.get<std::string>());
  } else if (answer.is_array() && kind == "open") {
    for (const auto& path : answer) {
      if (!path.is_string()) {
        return Failure{"the \"open\" answer holds a value that is not a path"};
      }
      paths.push_back(path.get<std::string>());
    }
  } else if (!answer.is_null()) {
    return Failure{"the \"" + key + "\" answer is not null or a path"};
  }
  return paths;
}
