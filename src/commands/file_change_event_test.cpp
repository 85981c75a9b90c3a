/*
 * Checks the event payload for every category, sub-kind and mode, and how emit_file_change reports
 * success and failure. The first test compares dump() output character for character, so it also
 * fixes member order and the absence of spaces. The second uses fake CallingWindow emit functions
 * that record the event name and payload they receive, return a configured failure, or throw, and
 * one window with no emit function at all.
 */
#include "file_change_event.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// In these rows a sub-field left out comes out as "any", so ModifyChange{} gives kind any, and a
// data change with no data value gives mode any.
TEST(ChangeKindJson, EveryCategorySubKindAndModeInItsCompactForm) {
  const struct {
    ChangeKind kind;
    std::string text;
  } cases[] = {
      {AnyChange{}, R"("any")"},
      {OtherChange{}, R"("other")"},
      {AccessChange{AccessKind::kAny}, R"({"access":{"kind":"any"}})"},
      {AccessChange{AccessKind::kRead}, R"({"access":{"kind":"read"}})"},
      {AccessChange{AccessKind::kOther}, R"({"access":{"kind":"other"}})"},
      // A mode given to a sub-kind that has none is not written.
      {AccessChange{AccessKind::kRead, AccessMode::kWrite}, R"({"access":{"kind":"read"}})"},
      {AccessChange{AccessKind::kOpen, AccessMode::kAny},
       R"({"access":{"kind":"open","mode":"any"}})"},
      {AccessChange{AccessKind::kOpen, AccessMode::kExecute},
       R"({"access":{"kind":"open","mode":"execute"}})"},
      {AccessChange{AccessKind::kOpen, AccessMode::kWrite},
       R"({"access":{"kind":"open","mode":"write"}})"},
      {AccessChange{AccessKind::kClose, AccessMode::kRead},
       R"({"access":{"kind":"close","mode":"read"}})"},
      {AccessChange{AccessKind::kClose, AccessMode::kOther},
       R"({"access":{"kind":"close","mode":"other"}})"},
      {CreateChange{CreateKind::kAny}, R"({"create":{"kind":"any"}})"},
      {CreateChange{CreateKind::kFile}, R"({"create":{"kind":"file"}})"},
      {CreateChange{CreateKind::kFolder}, R"({"create":{"kind":"folder"}})"},
      {CreateChange{CreateKind::kOther}, R"({"create":{"kind":"other"}})"},
      {ModifyChange{}, R"({"modify":{"kind":"any"}})"},
      {ModifyChange{.kind = ModifyKind::kOther, .rename = RenameMode::kTo},
       R"({"modify":{"kind":"other"}})"},
      {ModifyChange{.kind = ModifyKind::kData}, R"({"modify":{"kind":"data","mode":"any"}})"},
      {ModifyChange{.kind = ModifyKind::kData, .data = DataChange::kSize},
       R"({"modify":{"kind":"data","mode":"size"}})"},
      {ModifyChange{.kind = ModifyKind::kData, .data = DataChange::kContent},
       R"({"modify":{"kind":"data","mode":"content"}})"},
      {ModifyChange{.kind = ModifyKind::kData, .data = DataChange::kOther},
       R"({"modify":{"kind":"data","mode":"other"}})"},
      {ModifyChange{.kind = ModifyKind::kMetadata},
       R"({"modify":{"kind":"metadata","mode":"any"}})"},
      {ModifyChange{.kind = ModifyKind::kMetadata, .metadata = MetadataChange::kAccessTime},
       R"({"modify":{"kind":"metadata","mode":"access-time"}})"},
      {ModifyChange{.kind = ModifyKind::kMetadata, .metadata = MetadataChange::kWriteTime},
       R"({"modify":{"kind":"metadata","mode":"write-time"}})"},
      {ModifyChange{.kind = ModifyKind::kMetadata, .metadata = MetadataChange::kPermissions},
       R"({"modify":{"kind":"metadata","mode":"permissions"}})"},
      {ModifyChange{.kind = ModifyKind::kMetadata, .metadata = MetadataChange::kOwnership},
       R"({"modify":{"kind":"metadata","mode":"ownership"}})"},
      {ModifyChange{.kind = ModifyKind::kMetadata, .metadata = MetadataChange::kExtended},
       R"({"modify":{"kind":"metadata","mode":"extended"}})"},
      {ModifyChange{.kind = ModifyKind::kMetadata, .metadata = MetadataChange::kOther},
       R"({"modify":{"kind":"metadata","mode":"other"}})"},
      {ModifyChange{.kind = ModifyKind::kRename}, R"({"modify":{"kind":"rename","mode":"any"}})"},
      {ModifyChange{.kind = ModifyKind::kRename, .rename = RenameMode::kTo},
       R"({"modify":{"kind":"rename","mode":"to"}})"},
      {ModifyChange{.kind = ModifyKind::kRename, .rename = RenameMode::kFrom},
       R"({"modify":{"kind":"rename","mode":"from"}})"},
      {ModifyChange{.kind = ModifyKind::kRename, .rename = RenameMode::kBoth},
       R"({"modify":{"kind":"rename","mode":"both"}})"},
      {ModifyChange{.kind = ModifyKind::kRename, .rename = RenameMode::kOther},
       R"({"modify":{"kind":"rename","mode":"other"}})"},
      {RemoveChange{RemoveKind::kAny}, R"({"remove":{"kind":"any"}})"},
      {RemoveChange{RemoveKind::kFile}, R"({"remove":{"kind":"file"}})"},
      {RemoveChange{RemoveKind::kFolder}, R"({"remove":{"kind":"folder"}})"},
      {RemoveChange{RemoveKind::kOther}, R"({"remove":{"kind":"other"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(change_kind_json(c.kind).dump(), c.text);
  }
}

TEST(EmitFileChange, HandsTheKindAsTheEventPayloadAndPassesOnTheShellsFailure) {
  std::vector<std::string> emitted;
  std::optional<std::string> shell_failure;
  // The lambda returns shell_failure through a reference capture, so assigning it later changes
  // what every following emit returns.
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

  // From here on every emit reports this text, and emit_file_change returns it as its error word
  // for word.
  shell_failure = "the window event loop has ended";
  auto failed = emit_file_change(window, RemoveChange{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the window event loop has ended");

  // std::length_error is a std::exception, so its what() becomes the failure text instead of
  // escaping.
  CallingWindow throwing{"main",
                         [](std::string_view, const nlohmann::json&) -> std::optional<std::string> {
                           throw std::length_error("no room for the statement");
                         }};
  auto thrown = emit_file_change(throwing, RemoveChange{});
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "no room for the statement");
  // A window with no emit function fails before any payload is built.
  EXPECT_FALSE(emit_file_change(CallingWindow{"main", nullptr}, RemoveChange{}));
}

}  // namespace
