/*
 * Checks csp_hash_source against fixed sources for an empty script, a short one and a three-byte
 * one holding a NUL, so the whole length must be hashed.
 */
#include "script_hash.hpp"

#include <gtest/gtest.h>

TEST(ScriptHash, IsTheBase64SourceOfTheSha256Digest) {
  struct Case {
    std::string_view script;
    std::string_view source;
  };
  const Case cases[] = {
      {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      {"abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
      {std::string_view("a\0b", 3), "'sha256-WbJxrhu8sdMdQZKYF/Sxb7Q5608xUgta0dXOmJIKcTg='"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(csp_hash_source(c.script), c.source) << c.script;
  }
}
