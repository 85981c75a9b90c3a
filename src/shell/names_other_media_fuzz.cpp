// Feeds any bytes, read as a picked file, to the check of files that name other media. The check
// never reads outside the file, reads only a bounded part of it, and gives the same answer when
// asked twice.

#include "names_other_media.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

Result<bool> check(std::span<const std::uint8_t> file, std::uint64_t& read) {
  return names_other_media(file.size(), [&](std::uint64_t offset, std::span<std::uint8_t> buffer) {
    require(offset < file.size() && buffer.size() <= file.size() - offset);
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
    read += buffer.size();
    return Result<std::size_t>(buffer.size());
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  std::uint64_t read = 0;
  auto first = check(file, read);
  require(first.ok());
  // A head for each leading tag, and one window of box headers for each box.
  require(read <= 17 * 8192 + 1002 * std::uint64_t{4096});
  auto again = check(file, read);
  require(again.ok() && again.value() == first.value());
  return 0;
}
