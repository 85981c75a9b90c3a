#pragma once

// The page's files, compiled into the program when it is built: one row per file of the page's
// build output, keyed by its URL path and stored Brotli-compressed, with the CSP hash sources of
// its scripts. Nothing in a table changes at run time; any thread may read it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct PageEntry {
  // "/" followed by the file's path in the build output, with "/" between folder names.
  std::string_view urlPath;
  // One complete Brotli stream whose decompressed bytes are the file.
  std::span<const std::uint8_t> compressedBytes;
};

// The hash sources of one HTML document's inline scripts, in document order.
struct InlineScriptHashes {
  std::string_view urlPath;
  std::span<const std::string_view> hashes;
};

struct PageTable {
  std::span<const PageEntry> entries;
  // "'sha256-<Base64 of the digest>'" of each row whose urlPath ends in ".js"; they apply to every
  // HTML document of the table.
  std::span<const std::string_view> scriptHashes;
  // One entry for each HTML document that has inline scripts.
  std::span<const InlineScriptHashes> inlineScriptHashes;
};

// The row whose urlPath is exactly this text (case-sensitive), or null.
const PageEntry* find_page_entry(const PageTable& table, std::string_view urlPath);

// The inline script hashes of the document with exactly this urlPath; empty for none.
std::span<const std::string_view> find_inline_script_hashes(const PageTable& table,
                                                            std::string_view urlPath);

// The file's bytes; none when the row's stream is not one complete, valid Brotli stream.
std::optional<std::string> decompress_page_entry(const PageEntry& entry);

// The page built with the program. Defined by the generated table library orlin_page_table, which
// the program links; the shell itself is handed a table and never names this one.
const PageTable& compiled_page_table();
