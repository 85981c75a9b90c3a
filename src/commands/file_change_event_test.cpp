#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_change_event.hpp"

namespace {

TEST(EmitFileChange, HandsTheKindAsTheEventPayloadAndPassesOnTheShellsFailure) {
  std::vector<std::string> emitted;
  std::optional<std::string> shell_failure;
  CallingWindow window{"main", [&](std::string_view event, const nlohmann::json& payload) {
                         // The payload is the kind's JSON value, not a string holding JSON.
                         emitted.push_back(std::string(event) + " " + payload.dump());
                         return shell_failure;
                       }};
  ASSERT_TRUE(emit_file_change(window, ModifyChange{}));
  ASSERT_TRUE(emit_file_change(
      window, ModifyChange{.kind = ModifyKind::kRename, .rename = RenameMode::kFrom}));
  ASSERT_TRUE(emit_file_change(window, OtherChange{}));
  EXPECT_EQ(emitted, (std::vector<std::string>{
                         R"(fs-change {"modify":{"kind":"any"}})",
                         R"(fs-change {"modify":{"kind":"rename","mode":"from"}})",
                         R"(fs-change "other")",
                     }));

  shell_failure = "the window event loop has ended";
  auto failed = emit_file_change(window, RemoveChange{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the window event loop has ended");

  CallingWindow throwing{"main",
                         [](std::string_view, const nlohmann::json&) -> std::optional<std::string> {
                           throw std::length_error("no room for the statement");
                         }};
  auto thrown = emit_file_change(throwing, RemoveChange{});
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "no room for the statement");
  EXPECT_FALSE(emit_file_change(CallingWindow{"main", nullptr}, RemoveChange{}));
}

}  // namespace
