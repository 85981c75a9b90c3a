#include "page_table.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

const PageEntry* find_page_entry(const PageTable& table, std::string_view urlPath) {
  auto found = std::find_if(table.entries.begin(), table.entries.end(),
                            [&](const PageEntry& entry) { return entry.urlPath == urlPath; });
  return found == table.entries.end() ? nullptr : &*found;
}

std::span<const std::string_view> find_inline_script_hashes(const PageTable& table,
                                                            std::string_view urlPath) {
  for (const InlineScriptHashes& document : table.inlineScriptHashes) {
    if (document.urlPath == urlPath) {
      return document.hashes;
    }
  }
  return {};
}

std::optional<std::string> decompress_page_entry(const PageEntry& entry) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) {
    return std::nullopt;
  }
  std::string file;
  std::array<std::uint8_t, 64 * 1024> buffer;
  std::size_t available_in = entry.compressedBytes.size();
  const std::uint8_t* next_in = entry.compressedBytes.data();
  BrotliDecoderResult result;
  do {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    file.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(decoder);
  // Bytes after the end of the stream mean the row is not one stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return std::nullopt;
  }
  return file;
}
