/*
 * Reads a page table. Both lookups are linear scans for an exact urlPath and return the first
 * match. decompress_page_entry decodes one row's Brotli stream into a string, growing the string
 * while the decoder asks for room.
 */
#include "page_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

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
  // Decode straight into the file's string, growing it while the decoder asks for room.
  std::string file(std::max<std::size_t>(entry.compressedBytes.size() * 4, 4096), '\0');
  std::size_t written = 0;
  std::size_t available_in = entry.compressedBytes.size();
  const std::uint8_t* next_in = entry.compressedBytes.data();
  BrotliDecoderResult result;
  while (true) {
    std::size_t available_out = file.size() - written;
    // The output pointer is rebuilt from written on each round because the resize below may move
    // the string's buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(file.data() + written);
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    written = file.size() - available_out;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      break;
    }
    // Doubling keeps the number of rounds small: from 4096, an output of 20000 bytes takes three
    // resizes.
    file.resize(file.size() * 2);
  }
  BrotliDecoderDestroyInstance(decoder);
  // Bytes after the end of the stream mean the row is not one stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return std::nullopt;
  }
  file.resize(written);
  return file;
}
