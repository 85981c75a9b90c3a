/*
 * Checks read_dialog_answer against a table of file texts: each case rewrites one answers file,
 * reads one kind and compares success and paths; a read after the file is removed must fail.
 */
#include "dialog_answers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temporary_folder.hpp"

namespace {

// One case: the file's whole text, the kind asked for, whether the read should succeed and the
// paths expected then.
struct AnswerCase {
  const char* file_text;
  const char* kind;
  bool ok;
  std::vector<std::string> paths;
};

TEST(DialogAnswers, ReadsEachFormAndRefusesTheRest) {
  const AnswerCase cases[] = {
      {R"({"open": "/v/a.mp4", "save": null})", "open", true, {"/v/a.mp4"}},
      {R"({"open": ["/v/a.mp4", "/v/b.mov"]})", "open", true, {"/v/a.mp4", "/v/b.mov"}},
      {R"({"open": null})", "open", true, {}},
      {R"({"save": "/out/clip.pxf"})", "save", true, {"/out/clip.pxf"}},
      {R"({"save": null})", "save", true, {}},
      {R"({"save": ["/a", "/b"]})", "save", false, {}},
      {R"({"open": [1]})", "open", false, {}},
      {R"({"open": 5})", "open", false, {}},
      {R"({"save": "/x"})", "open", false, {}},
      {R"(not json)", "open", false, {}},
  };
  TemporaryFolder folder("dialog-answers");
  auto file = folder.path / "answers.json";
  for (const auto& c : cases) {
    std::ofstream(file) << c.file_text;
    auto answer = read_dialog_answer(file.string(), c.kind);
    EXPECT_EQ(answer.ok(), c.ok) << c.file_text;
    // Paths are compared only when both sides succeed, so a wrong outcome is reported once, by the
    // check above.
    if (answer.ok() && c.ok) {
      EXPECT_EQ(answer.value(), c.paths) << c.file_text;
    }
  }
  std::filesystem::remove(file);
  EXPECT_FALSE(read_dialog_answer(file.string(), "open").ok());
}

}  // namespace
