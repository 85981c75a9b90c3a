#pragma once

// The kind of a change to a watched file, as the file watcher reports it and as the page receives
// it in "fs-change": a category, for access, create, modify and remove a sub-kind, and for some
// sub-kinds a mode. A small value, copied wherever it goes.

#include <variant>

#include <nlohmann/json.hpp>

enum class AccessKind { kAny, kRead, kOpen, kClose, kOther };
enum class AccessMode { kAny, kExecute, kRead, kWrite, kOther };
enum class CreateKind { kAny, kFile, kFolder, kOther };
enum class ModifyKind { kAny, kData, kMetadata, kRename, kOther };
enum class DataChange { kAny, kSize, kContent, kOther };
enum class MetadataChange {
  kAny,
  kAccessTime,
  kWriteTime,
  kPermissions,
  kOwnership,
  kExtended,
  kOther
};
enum class RenameMode { kAny, kTo, kFrom, kBoth, kOther };
enum class RemoveKind { kAny, kFile, kFolder, kOther };

struct AnyChange {};
struct AccessChange {
  AccessKind kind = AccessKind::kAny;
  // Only open and close carry a mode; the other sub-kinds leave it unread.
  AccessMode mode = AccessMode::kAny;
};
struct CreateChange {
  CreateKind kind = CreateKind::kAny;
};
struct ModifyChange {
  ModifyKind kind = ModifyKind::kAny;
  // The mode of the sub-kind data, metadata or rename; only the one of `kind` is read.
  DataChange data = DataChange::kAny;
  MetadataChange metadata = MetadataChange::kAny;
  RenameMode rename = RenameMode::kAny;
};
struct RemoveChange {
  RemoveKind kind = RemoveKind::kAny;
};
struct OtherChange {};

using ChangeKind =
    std::variant<AnyChange, AccessChange, CreateChange, ModifyChange, RemoveChange, OtherChange>;

// The JSON form: "any" and "other" as strings, every other category as an object with one member
// named by the category, holding {"kind": ...} and, for a sub-kind with a mode, "mode" after it.
// dump() gives the compact text that the page receives: {"modify":{"kind":"rename","mode":"from"}}.
nlohmann::json change_kind_json(const ChangeKind& kind);
