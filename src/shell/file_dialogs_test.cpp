/*
 * Checks that extension patterns match letters in either case and keep wildcards literal.
 */
#include "file_dialogs.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FileDialogs, ExtensionPatternsMatchEitherCase) {
  EXPECT_EQ(extension_pattern("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(extension_pattern("a*b"), "*.[aA][*][bB]");
}

}  // namespace
