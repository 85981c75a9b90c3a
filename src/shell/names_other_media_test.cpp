/*
 * Tests the check on files built in memory from helpers that write boxes, tags and manifests byte
 * by byte. The table test runs each case, and every prefix of it, through an in-memory reader.
 * Further tests bound the bytes read: one uses a sparse 100 GiB file made up from offsets, and one
 * uses endless tags and boxes to reach the limits. The last test runs the check on real files, a
 * pipe and a folder, and checks how failures are named.
 */
#include "names_other_media.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "temporary_folder.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends b to a copy of a, so each file is written as a sum of its parts.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes text(std::string_view chars) {
  return Bytes(chars.begin(), chars.end());
}

// Gives the low count bytes of value, most significant first, and drops the higher bits:
// big_endian(300, 4) gives 0, 0, 1, 44.
Bytes big_endian(std::uint64_t value, int count) {
  Bytes bytes;
  for (int shift = (count - 1) * 8; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return bytes;
}

// The 32-bit size counts the 8-byte header, so box("free", {}) is 0, 0, 0, 8 followed by the type.
Bytes box(std::string_view type, const Bytes& content) {
  return big_endian(8 + content.size(), 4) + text(type) + content;
}

const Bytes kFtyp = box("ftyp", text("qt  ") + big_endian(0, 4) + text("qt  "));

// The nesting is rmra holding rmda holding rdrf. rdrf holds zero flags, the url kind, the data's
// length, and the address ended by a zero byte.
Bytes reference_movie(std::string_view address) {
  Bytes data = text(address) + Bytes{0};
  Bytes rdrf = box("rdrf", big_endian(0, 4) + text("url ") + big_endian(data.size(), 4) + data);
  return box("rmra", box("rmda", rdrf));
}

const Bytes kReference = reference_movie("../other/secret.mp4");

// The check on a file of these bytes; counts the bytes read.
Result<bool> check(const Bytes& bytes, std::uint64_t* read = nullptr) {
  // The check never asks at or past the end, because bytes_at returns empty there, so bytes.size()
  // - offset does not wrap.
  return names_other_media(bytes.size(), [&](std::uint64_t offset, std::span<std::uint8_t> buffer) {
    auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes.size() - offset));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
    if (read != nullptr) {
      *read += count;
    }
    return Result<std::size_t>(count);
  });
}

// The size goes in the last two of the four seven-bit size bytes, so it must stay below 16384.
// id3_tag(0, 300) writes 2 and 44, which the check reads back as 2 << 7 | 44 = 300. Flag 0x10 adds
// ten bytes for the footer.
Bytes id3_tag(std::uint8_t flags, std::size_t size) {
  Bytes tag = text("ID3") + Bytes{4,
                                  0,
                                  flags,
                                  0,
                                  0,
                                  static_cast<std::uint8_t>(size >> 7),
                                  static_cast<std::uint8_t>(size & 0x7F)};
  return tag + Bytes(size + ((flags & 0x10) != 0 ? 10 : 0), 0);
}

// The check adds 32 to the little-endian size at bytes 12 to 15, which is also 32. That gives 64,
// the length of both blocks together.
Bytes ape_tag() {
  // Header and footer only: the size counts the footer's 32 bytes.
  Bytes header = text("APETAGEX") + Bytes{0xD0, 0x07, 0, 0, 32, 0, 0, 0} + Bytes(16, 0);
  return header + header;
}

// Each char is paired with a zero byte, so this suits ASCII text only. Low-first order puts the
// zero after each char and high-first order puts it before, which are the two UTF-16 patterns the
// check searches for.
Bytes utf16(std::string_view chars, bool low_first) {
  Bytes bytes = low_first ? Bytes{0xFF, 0xFE} : Bytes{0xFE, 0xFF};
  for (char c : chars) {
    bytes.push_back(low_first ? static_cast<std::uint8_t>(c) : 0);
    bytes.push_back(low_first ? 0 : static_cast<std::uint8_t>(c));
  }
  return bytes;
}

const std::string kManifest =
    "<?xml version=\"1.0\"?>\n<SmoothStreamingMedia MajorVersion=\"2\" MinorVersion=\"0\">"
    "<StreamIndex Type=\"video\" Url=\"../other/QualityLevels({bitrate})/Fragments(v={start "
    "time})\"/></SmoothStreamingMedia>";

struct Case {
  const char* name;
  Bytes bytes;
  bool names_other;
};

}  // namespace

TEST(NamesOtherMedia, TellsFilesThatMakeThePlayerReadAnotherFile) {
  const Bytes mvhd = box("mvhd", Bytes(100, 0));
  const Bytes moov = box("moov", mvhd + box("trak", box("tkhd", Bytes(84, 0))));
  // The size field 1 calls for a 64-bit size next, and 16 + 20 counts the 16-byte header plus 20
  // bytes of content.
  const Bytes large_mdat = big_endian(1, 4) + text("mdat") + big_endian(16 + 20, 8) + Bytes(20, 0);
  // The false rows mark the limits. Only direct children of the first moov are searched. A size-0
  // box runs to the file's end, so nothing after it is seen. A child that claims to run past moov
  // is cut at moov's end. A tag of 0x7F sizes skips past the file's end, where the head reads
  // empty.
  const std::vector<Case> cases = {
      {"a reference movie", kFtyp + box("moov", kReference), true},
      {"an absolute reference", kFtyp + box("moov", reference_movie("file:///tmp/a.mp4")), true},
      {"without ftyp", box("moov", kReference), true},
      {"after other children", kFtyp + box("moov", mvhd + box("udta", Bytes(30, 0)) + kReference),
       true},
      {"after a 64-bit mdat", kFtyp + large_mdat + box("moov", kReference), true},
      {"a movie box of size 0", kFtyp + big_endian(0, 4) + text("moov") + kReference, true},
      {"a movie box with a 64-bit size",
       kFtyp + big_endian(1, 4) + text("moov") + big_endian(16 + kReference.size(), 8) + kReference,
       true},
      {"a movie box cut short", kFtyp + big_endian(4000, 4) + text("moov") + kReference, true},
      {"a compressed movie box", kFtyp + box("moov", box("cmov", box("dcom", text("zlib")))), true},
      {"after an ID3v2 tag", id3_tag(0, 300) + kFtyp + box("moov", kReference), true},
      {"after ID3v2 tags with a footer and APEv2",
       id3_tag(0x10, 20) + ape_tag() + id3_tag(0, 0) + box("moov", kReference), true},
      {"a Smooth Streaming manifest", text(kManifest), true},
      {"a manifest in UTF-16", utf16(kManifest, true), true},
      {"a manifest in UTF-16, high byte first", utf16(kManifest, false), true},
      {"a manifest after an ID3v2 tag", id3_tag(0, 10) + text(kManifest), true},
      {"a multipart stream", text("\r\n--frame\r\nContent-Type: image/jpeg\r\n\r\n"), true},
      {"a plain movie", kFtyp + moov + box("mdat", Bytes(50, 0)), false},
      {"a plain movie with its index last", kFtyp + large_mdat + moov, false},
      {"a reference deeper than the movie box's children",
       kFtyp + box("moov", mvhd + box("udta", kReference)), false},
      {"a reference outside the movie box", kFtyp + moov + kReference, false},
      {"a reference in a second movie box", kFtyp + moov + box("moov", kReference), false},
      {"a reference past a box of size 0", kFtyp + big_endian(0, 4) + text("free") + moov, false},
      {"a reference past a box that is too small",
       kFtyp + big_endian(7, 4) + text("free") + box("moov", kReference), false},
      {"a reference past a 64-bit size too small",
       kFtyp + big_endian(1, 4) + text("mdat") + big_endian(15, 8) + box("moov", kReference),
       false},
      {"a reference in the padding of a child cut short",
       kFtyp + box("moov", big_endian(1, 4) + text("mvhd") + big_endian(1000, 8)) + kReference,
       false},
      {"a manifest without its root element", text("<?xml version=\"1.0\"?><MPD/>"), false},
      {"an HLS playlist", text("#EXTM3U\n#EXTINF:2,\n../other/secret.ts\n"), false},
      {"a tag whose size is not seven-bit", text("ID3") + Bytes{4, 0, 0, 0, 0, 0, 0x94}, false},
      {"a tag larger than the file",
       text("ID3") + Bytes{4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F} + box("moov", kReference), false},
      {"a WebM file", Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01}, false},
      {"an empty file", {}, false},
      {"a truncated header", Bytes{0, 0, 0}, false},
      {"a truncated 64-bit header", big_endian(1, 4) + text("moov") + Bytes{0, 0}, false},
  };
  for (const auto& row : cases) {
    auto result = check(row.bytes);
    ASSERT_TRUE(result.ok()) << row.name << ": " << result.error();
    EXPECT_EQ(result.value(), row.names_other) << row.name;
    // Every prefix of the file, as a file cut short, is read without harm.
    for (std::size_t size = 0; size < row.bytes.size(); ++size) {
      EXPECT_TRUE(
          check(Bytes(row.bytes.begin(), row.bytes.begin() + static_cast<std::ptrdiff_t>(size)))
              .ok())
          << row.name;
    }
  }
}

TEST(NamesOtherMedia, ReadsOnlyBoxHeadersOfALargeFile) {
  // A camera-style file: 100 GiB of media data with a 64-bit size, its movie box at the end.
  const std::uint64_t media = std::uint64_t{100} << 30;
  // The 64-bit size 16 + media counts mdat's own header, so mdat ends exactly at moov_at.
  const Bytes head = kFtyp + big_endian(1, 4) + text("mdat") + big_endian(16 + media, 8);
  const std::uint64_t moov_at = head.size() + media;
  for (const auto& [content, names_other] :
       {std::pair{box("mvhd", Bytes(100, 0)), false}, std::pair{kReference, true}}) {
    const Bytes tail = box("moov", content);
    const std::uint64_t size = moov_at + tail.size();
    std::uint64_t read = 0;
    auto result =
        names_other_media(size, [&](std::uint64_t offset, std::span<std::uint8_t> buffer) {
          auto count =
              static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
          for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t at = offset + i;
            // Bytes come from the head, from the tail, or as zeros, chosen by offset, so the 100
            // GiB never exist in memory.
            buffer[i] = at < head.size() ? head[at] : at >= moov_at ? tail[at - moov_at] : 0;
          }
          read += count;
          return Result<std::size_t>(count);
        });
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), names_other);
    // Two reads are expected: 8,192 bytes at offset 0 cover the head and the ftyp and mdat
    // headers, and then mdat's size jumps straight to moov_at, where one window takes the short
    // tail.
    EXPECT_LT(read, 20'000u);
  }
}

TEST(NamesOtherMedia, GivesUpOnEndlessTagsAndBoxesAsNamingOtherMedia) {
  Bytes tags;
  for (int i = 0; i < 40; ++i) {
    tags = tags + id3_tag(0, 0);
  }
  Bytes boxes;
  for (int i = 0; i < 2'000; ++i) {
    boxes = boxes + box("free", {});
  }
  // Each file takes a single read. The 17 tag heads all lie in the first window. The box limit
  // trips at the 1,000th free box, at byte 8,012, which is still inside the first 8,192 bytes.
  for (const auto& bytes : {tags + kFtyp, kFtyp + boxes + box("moov", {})}) {
    std::uint64_t read = 0;
    auto result = check(bytes, &read);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result.value());
    EXPECT_LT(read, 20'000u);
  }
}

TEST(NamesOtherMedia, ChecksFilesOnDiskAndNamesTheFailedCall) {
  TemporaryFolder folder("names-other-media");
  const auto path = [&](const char* name) { return (folder.path / name).string(); };
  // A video of each kind the preview plays, made by FFmpeg, names no other media.
  const std::vector<std::pair<const char*, const char*>> plain = {
      {"last.mp4", "-c:v libx264"},    {"first.mp4", "-c:v libx264 -movflags +faststart"},
      {"clip.mov", "-c:v libx264"},    {"clip.webm", "-c:v libvpx-vp9"},
      {"clip.mkv", "-c:v libx264"},    {"clip.avi", "-c:v mjpeg"},
      {"clip.mpg", "-c:v mpeg2video"}, {"clip.gif", ""},
  };
  for (const auto& [name, codec] : plain) {
    // An empty codec string leaves the encoder to the output name's extension.
    std::string command = std::string(ORLIN_TEST_FFMPEG) +
                          " -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 " +
                          codec + " '" + path(name) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto result = file_names_other_media(path(name));
    ASSERT_TRUE(result.ok()) << name << ": " << result.error();
    EXPECT_FALSE(result.value()) << name;
  }
  {
    Bytes movie = kFtyp + box("moov", kReference);
    std::ofstream out(path("reference.mp4"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.data()),
              static_cast<std::streamsize>(movie.size()));
  }
  // A reference movie on disk gives the same answer through real reads as in memory.
  auto reference = file_names_other_media(path("reference.mp4"));
  ASSERT_TRUE(reference.ok()) << reference.error();
  EXPECT_TRUE(reference.value());
  auto missing = file_names_other_media(path("missing.mp4"));
  ASSERT_FALSE(missing.ok());
  // The error names the failed call, then the path, then the system's message.
  EXPECT_EQ(missing.error(), "open " + path("missing.mp4") + ": No such file or directory");
  // A named pipe without a writer is not waited for; it holds nothing to read.
  ASSERT_EQ(::mkfifo(path("pipe.mp4").c_str(), 0600), 0);
  auto pipe = file_names_other_media(path("pipe.mp4"));
  ASSERT_TRUE(pipe.ok()) << pipe.error();
  EXPECT_FALSE(pipe.value());
  auto folder_itself = file_names_other_media(folder.path.string());
  ASSERT_FALSE(folder_itself.ok());
  // The folder opens for reading, so the failure comes from the read, which is named pread.
  EXPECT_EQ(folder_itself.error(), "pread " + folder.path.string() + ": Is a directory");
}
