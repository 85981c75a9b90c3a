#include "names_other_media.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "file_descriptor.hpp"
#include "file_status.hpp"

namespace {

using Bytes = std::span<const std::uint8_t>;

// The start of the content that is read at once: the player looks for a Smooth Streaming
// manifest's root within its first 4 KiB.
constexpr std::size_t kHeadSize = 8192;
// What one read of box headers takes, so that boxes that lie close together cost one read.
constexpr std::size_t kWindowSize = 4096;
// No real file comes near these; a file past them is taken to name other media rather than read
// on, so that a crafted file cannot make the pick slow.
constexpr int kMostLeadingTags = 16;
constexpr int kMostBoxes = 1000;

constexpr std::uint32_t fourcc(const char (&code)[5]) {
  return std::uint32_t{static_cast<std::uint8_t>(code[0])} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(code[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(code[2])} << 8 |
         std::uint32_t{static_cast<std::uint8_t>(code[3])};
}

std::uint64_t big_endian(Bytes bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    value = value << 8 | bytes[at + i];
  }
  return value;
}

bool starts_with(Bytes bytes, std::string_view text) {
  return bytes.size() >= text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// The file seen through one window, read anew when what is asked lies outside it.
struct Reader {
  std::uint64_t file_size;
  const ReadAt& read_at;
  std::uint64_t start = 0;
  std::vector<std::uint8_t> window;
};

// Up to count bytes at the offset; fewer at the end of the file.
Result<Bytes> bytes_at(Reader& reader, std::uint64_t offset, std::size_t count) {
  if (offset >= reader.file_size) {
    return Bytes();
  }
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, reader.file_size - offset));
  if (offset < reader.start || offset - reader.start + count > reader.window.size()) {
    reader.window.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(count, kWindowSize), reader.file_size - offset)));
    auto read = reader.read_at(offset, reader.window);
    if (!read) {
      return Failure{read.error()};
    }
    reader.window.resize(std::min(read.value(), reader.window.size()));
    reader.start = offset;
  }
  std::size_t skipped = static_cast<std::size_t>(offset - reader.start);
  if (skipped >= reader.window.size()) {
    return Bytes();
  }
  return Bytes(reader.window).subspan(skipped, std::min(count, reader.window.size() - skipped));
}

// Where the content starts after the tags that the player reads past before it tells a file's
// kind: ID3v2, its size in seven-bit bytes, ten more with a footer; APEv2, the 32 bytes of its
// header and the size it gives. None if there are too many to go on.
Result<std::optional<std::uint64_t>> content_start(Reader& reader) {
  std::uint64_t offset = 0;
  for (int tags = 0; tags <= kMostLeadingTags; ++tags) {
    // The head that is checked next, read at once.
    auto read = bytes_at(reader, offset, kHeadSize);
    if (!read) {
      return Failure{read.error()};
    }
    Bytes tag = read.value();
    if (tag.size() >= 10 && starts_with(tag, "ID3") &&
        std::none_of(tag.begin() + 6, tag.begin() + 10, [](std::uint8_t b) { return b & 0x80; })) {
      offset += 10 + (std::uint64_t{tag[6]} << 21 | std::uint64_t{tag[7]} << 14 |
                      std::uint64_t{tag[8]} << 7 | tag[9]);
      offset += (tag[5] & 0x10) != 0 ? 10u : 0u;
    } else if (tag.size() >= 32 && starts_with(tag, "APETAGEX")) {
      offset += 32 + (std::uint64_t{tag[12]} | std::uint64_t{tag[13]} << 8 |
                      std::uint64_t{tag[14]} << 16 | std::uint64_t{tag[15]} << 24);
    } else {
      return std::optional<std::uint64_t>(offset);
    }
  }
  return std::optional<std::uint64_t>();
}

// "--" after any blank space starts a multipart stream's first boundary.
bool is_multipart(Bytes head) {
  auto text = std::find_if(head.begin(), head.end(), [](std::uint8_t b) {
    return b != ' ' && b != '\t' && b != '\r' && b != '\n';
  });
  return starts_with(head.subspan(static_cast<std::size_t>(text - head.begin())), "--");
}

// The manifest's root element, in UTF-8 or in UTF-16 of either byte order.
bool is_smooth_streaming_manifest(Bytes head) {
  constexpr std::string_view kRoot = "<SmoothStreamingMedia";
  const auto holds = [&](bool zero_before, bool zero_after) {
    std::vector<std::uint8_t> pattern;
    for (char c : kRoot) {
      if (zero_before) {
        pattern.push_back(0);
      }
      pattern.push_back(static_cast<std::uint8_t>(c));
      if (zero_after) {
        pattern.push_back(0);
      }
    }
    return std::search(head.begin(), head.end(), pattern.begin(), pattern.end()) != head.end();
  };
  return holds(false, false) || holds(true, false) || holds(false, true);
}

struct Box {
  std::uint32_t type;
  std::uint64_t content;
  std::uint64_t end;
};

// The box whose header is at the offset, within a parent that ends at limit: size 0 reaches the
// parent's end, size 1 gives a 64-bit size after the type, and a box that says it goes past its
// parent is cut at the parent's end. None where no box can be.
Result<std::optional<Box>> box_at(Reader& reader, std::uint64_t offset, std::uint64_t limit) {
  if (offset > limit || limit - offset < 8) {
    return std::optional<Box>();
  }
  auto read = bytes_at(reader, offset, 16);
  if (!read) {
    return Failure{read.error()};
  }
  Bytes header = read.value();
  if (header.size() < 8) {
    return std::optional<Box>();
  }
  std::uint64_t size = big_endian(header, 0, 4);
  std::uint64_t header_size = 8;
  if (size == 1) {
    if (header.size() < 16) {
      return std::optional<Box>();
    }
    size = big_endian(header, 8, 8);
    header_size = 16;
  } else if (size == 0) {
    size = limit - offset;
  }
  if (size < header_size || header_size > limit - offset) {
    return std::optional<Box>();
  }
  Box box{static_cast<std::uint32_t>(big_endian(header, 4, 4)), offset + header_size,
          size > limit - offset ? limit : offset + size};
  return std::optional<Box>(box);
}

struct Search {
  std::optional<Box> found;
  bool too_many = false;
};

// The first box of one of the types among the boxes from offset to limit; boxes counts those
// read on the way.
Result<Search> find_box(Reader& reader, std::uint64_t offset, std::uint64_t limit,
                        std::initializer_list<std::uint32_t> types, int& boxes) {
  while (true) {
    auto box = box_at(reader, offset, limit);
    if (!box) {
      return Failure{box.error()};
    }
    if (!box.value()) {
      return Search{};
    }
    if (++boxes > kMostBoxes) {
      return Search{{}, true};
    }
    if (std::find(types.begin(), types.end(), box.value()->type) != types.end()) {
      return Search{box.value(), false};
    }
    offset = box.value()->end;
  }
}

// A movie box that holds a reference movie or is compressed; the player reads only the first
// movie box of a file, and only its own children for these.
Result<bool> quicktime_names_other_media(Reader& reader, std::uint64_t start) {
  int boxes = 0;
  auto movie = find_box(reader, start, reader.file_size, {fourcc("moov")}, boxes);
  if (!movie) {
    return Failure{movie.error()};
  }
  if (movie.value().too_many || !movie.value().found) {
    return movie.value().too_many;
  }
  const Box& moov = *movie.value().found;
  auto reference =
      find_box(reader, moov.content, moov.end, {fourcc("rmra"), fourcc("cmov")}, boxes);
  if (!reference) {
    return Failure{reference.error()};
  }
  return reference.value().too_many || reference.value().found.has_value();
}

}  // namespace

Result<bool> names_other_media(std::uint64_t file_size, const ReadAt& read_at) {
  Reader reader{file_size, read_at, 0, {}};
  auto start = content_start(reader);
  if (!start) {
    return Failure{start.error()};
  }
  if (!start.value()) {
    return true;
  }
  auto head = bytes_at(reader, *start.value(), kHeadSize);
  if (!head) {
    return Failure{head.error()};
  }
  if (is_multipart(head.value()) || is_smooth_streaming_manifest(head.value())) {
    return true;
  }
  return quicktime_names_other_media(reader, *start.value());
}

Result<bool> file_names_other_media(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) {
    return Failure{file.error()};
  }
  auto status = query_file_status(path);
  if (!status) {
    return Failure{status.error()};
  }
  return names_other_media(status.value().size,
                           [&](std::uint64_t offset, std::span<std::uint8_t> buffer) {
                             return read_at(file.value(), offset, buffer, path);
                           });
}
