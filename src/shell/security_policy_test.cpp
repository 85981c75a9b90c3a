#include "security_policy.hpp"

#include <gtest/gtest.h>

TEST(SecurityPolicy, NamesTheLocalFileOriginAsMediaSource) {
  EXPECT_EQ(compose_security_policy("http://127.0.0.1:40123"),
            "default-src: 'self'; media-src 'self' http://127.0.0.1:40123");
}

TEST(SecurityPolicy, DocumentPolicyAddsScriptSourcesByHash) {
  const std::string_view scripts[] = {"'sha256-A'", "'sha256-B'"};
  const std::string_view inline_scripts[] = {"'sha256-I'"};
  EXPECT_EQ(document_security_policy("default-src: 'self'; media-src 'self' http://127.0.0.1:1",
                                     scripts, inline_scripts),
            "default-src: 'self'; media-src 'self' http://127.0.0.1:1; "
            "script-src 'self' 'sha256-A' 'sha256-B' 'sha256-I'");
  EXPECT_EQ(document_security_policy("p", {}, {}), "p; script-src 'self'");
}
