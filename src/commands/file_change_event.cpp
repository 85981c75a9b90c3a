/*
 * Turns a ChangeKind variant into the payload of the fs-change event and hands it to the calling
 * window. std::visit picks the JsonForm overload for the variant's category, which looks up words
 * for the sub-kind and, where it has one, the mode. Enum values are cast to indices into the word
 * tables, so each table lists its words in the order of its enum's values. emit_file_change turns
 * both a failure string returned by the window and a thrown std::exception into a Failure, so no
 * exception leaves it.
 */
#include "file_change_event.hpp"

#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace {

using nlohmann::json;

// at() throws std::out_of_range for an index past the table's end rather than reading beyond it.
template <class Enum, std::size_t N>
std::string_view word(Enum value, const std::array<std::string_view, N>& words) {
  return words.at(static_cast<std::size_t>(value));
}

constexpr std::array<std::string_view, 5> kAccessKinds{"any", "read", "open", "close", "other"};
constexpr std::array<std::string_view, 5> kAccessModes{"any", "execute", "read", "write", "other"};
constexpr std::array<std::string_view, 4> kEntryKinds{"any", "file", "folder", "other"};
constexpr std::array<std::string_view, 5> kModifyKinds{"any", "data", "metadata", "rename",
                                                       "other"};
constexpr std::array<std::string_view, 4> kDataChanges{"any", "size", "content", "other"};
constexpr std::array<std::string_view, 7> kMetadataChanges{
    "any", "access-time", "write-time", "permissions", "ownership", "extended", "other"};
constexpr std::array<std::string_view, 5> kRenameModes{"any", "to", "from", "both", "other"};

// {category: {"kind": sub-kind}} with "mode" added when the sub-kind has one. nlohmann::json
// writes object members in ascending order, and "kind" sorts before "mode".
json category_object(std::string_view category, std::string_view sub_kind) {
  return json{{category, json{{"kind", sub_kind}}}};
}

json category_object(std::string_view category, std::string_view sub_kind, std::string_view mode) {
  return json{{category, json{{"kind", sub_kind}, {"mode", mode}}}};
}

json access_json(const AccessChange& change) {
  auto sub_kind = word(change.kind, kAccessKinds);
  // Only open and close carry a mode; for any, read and other the mode field is dropped even when
  // set.
  if (change.kind == AccessKind::kOpen || change.kind == AccessKind::kClose) {
    return category_object("access", sub_kind, word(change.mode, kAccessModes));
  }
  return category_object("access", sub_kind);
}

json modify_json(const ModifyChange& change) {
  auto sub_kind = word(change.kind, kModifyKinds);
  // Data, metadata and rename each write their own sub-field as "mode"; the other sub-fields are
  // ignored, so kOther with a rename value still writes the kind only.
  switch (change.kind) {
    case ModifyKind::kData:
      return category_object("modify", sub_kind, word(change.data, kDataChanges));
    case ModifyKind::kMetadata:
      return category_object("modify", sub_kind, word(change.metadata, kMetadataChanges));
    case ModifyKind::kRename:
      return category_object("modify", sub_kind, word(change.rename, kRenameModes));
    case ModifyKind::kAny:
    case ModifyKind::kOther:
      break;
  }
  return category_object("modify", sub_kind);
}

struct JsonForm {
  // Any and Other become bare JSON strings rather than objects.
  json operator()(const AnyChange&) const { return "any"; }
  json operator()(const AccessChange& change) const { return access_json(change); }
  json operator()(const CreateChange& change) const {
    return category_object("create", word(change.kind, kEntryKinds));
  }
  json operator()(const ModifyChange& change) const { return modify_json(change); }
  json operator()(const RemoveChange& change) const {
    return category_object("remove", word(change.kind, kEntryKinds));
  }
  json operator()(const OtherChange&) const { return "other"; }
};

}  // namespace

nlohmann::json change_kind_json(const ChangeKind& kind) {
  return std::visit(JsonForm{}, kind);
}

Result<void> emit_file_change(const CallingWindow& window, const ChangeKind& kind) {
  // An empty emit function means the window takes no events, reported as a failure naming the
  // window's label.
  if (!window.emit_event) {
    return Failure{"window " + window.label + " takes no events"};
  }
  try {
    // A returned string is the shell's failure text, passed on unchanged; an empty optional means
    // the event was handed over.
    auto failure = window.emit_event(kFileChangeEvent, change_kind_json(kind));
    if (failure) {
      return Failure{*failure};
    }
  } catch (const std::exception& e) {
    // Writing the payload or the dispatch statement ran out of memory.
    return Failure{e.what()};
  }
  return {};
}
