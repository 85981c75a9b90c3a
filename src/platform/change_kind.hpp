#pragma once

// The kind of a change to a watched file, as the file watcher reports it and the commands pass it
// on to the page: a category, for access, create, modify and remove a sub-kind, and for some
// sub-kinds a mode. A small value, copied wherever it goes.

#include <variant>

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
