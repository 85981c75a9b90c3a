/*
 * Checks the exact policy strings: the local file source is appended after media-src, and script
 * hashes follow in order, files before inline scripts. With no hashes, only 'self' follows.
 */
#include "security_policy.hpp"

#include <gtest/gtest.h>

TEST(SecurityPolicy, NamesTheLocalFileSourceAsMediaSource) {
  EXPECT_EQ(compose_security_policy("file:"), "default-src: 'self'; media-src 'self' file:");
}

TEST(SecurityPolicy, DocumentPolicyAddsScriptSourcesByHash) {
  const std::string_view scripts[] = {"'sha256-A'", "'sha256-B'"};
  const std::string_view inline_scripts[] = {"'sha256-I'"};
  EXPECT_EQ(document_security_policy("default-src: 'self'; media-src 'self' file:", scripts,
                                     inline_scripts),
            "default-src: 'self'; media-src 'self' file:; "
            "script-src 'self' 'sha256-A' 'sha256-B' 'sha256-I'");
  EXPECT_EQ(document_security_policy("p", {}, {}), "p; script-src 'self'");
}
