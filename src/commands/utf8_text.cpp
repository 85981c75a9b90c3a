#include "utf8_text.hpp"

#include <cstddef>

namespace {

struct Sequence {
  bool valid;
  // The bytes of the well-formed sequence, or of the ill-formed part to replace (at least one).
  std::size_t length;
};

Sequence sequence_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    return {true, 1};
  }
  std::size_t length = 0;
  // The second byte's range is narrower after some leads: it rules out overlong forms,
  // surrogates and code points above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {false, 1};
  }
  std::size_t taken = 1;
  for (; taken < length && at + taken < text.size(); ++taken) {
    const unsigned char next = byte(at + taken);
    if (next < low || next > high) {
      break;
    }
    low = 0x80;
    high = 0xBF;
  }
  return {taken == length, taken};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    Sequence sequence = sequence_at(text, at);
    if (!sequence.valid) {
      return false;
    }
    at += sequence.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    Sequence sequence = sequence_at(text, at);
    if (sequence.valid) {
      valid.append(text.substr(at, sequence.length));
    } else {
      valid.append("\xEF\xBF\xBD");
    }
    at += sequence.length;
  }
  return valid;
}
