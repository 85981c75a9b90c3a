// Feeds any bytes to the answer to a "Range" header, as any local client may send one: the first
// eight bytes are the file's size (little-endian), the rest the header. Whatever the header, the
// answer stays within the file, and an empty list element changes nothing.

#include "range_answer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void check_answer(const RangeAnswer& answer, std::uint64_t file_size) {
  switch (answer.kind) {
    case RangeAnswer::Kind::whole_file:
      require(answer.first == 0 && answer.length == file_size);
      break;
    case RangeAnswer::Kind::partial:
      require(answer.length > 0 && answer.first < file_size);
      require(answer.length <= file_size - answer.first);
      break;
    case RangeAnswer::Kind::unsatisfiable:
      require(answer.first == 0 && answer.length == 0);
      break;
  }
}

bool same(const RangeAnswer& a, const RangeAnswer& b) {
  return a.kind == b.kind && a.first == b.first && a.length == b.length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t file_size = 0;
  std::size_t taken = size < 8 ? size : 8;
  for (std::size_t i = 0; i < taken; ++i) {
    file_size |= std::uint64_t{data[i]} << (8 * i);
  }
  const std::string_view header(reinterpret_cast<const char*>(data) + taken, size - taken);

  RangeAnswer answer = answer_range(header, file_size);
  check_answer(answer, file_size);
  require(same(answer_range(std::string(header) + ",", file_size), answer));
  require(same(answer_range(std::nullopt, file_size),
               RangeAnswer{RangeAnswer::Kind::whole_file, 0, file_size}));
  return 0;
}
