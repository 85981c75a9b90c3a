/*
 * Lowers the soft limit, checks that raising brings it to the hard limit, then restores the limits
 * it found.
 */
#include "descriptor_limit.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

TEST(DescriptorLimit, IsRaisedToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // 64, or the hard limit when that is lower, so setrlimit never asks for more than the hard
  // limit.
  lowered.rlim_cur = saved.rlim_max > 64 ? 64 : saved.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(descriptor_limit(), lowered.rlim_cur);

  Result<std::uint64_t> raised = raise_descriptor_limit();
  ASSERT_TRUE(raised) << raised.error();
  EXPECT_EQ(raised.value(), saved.rlim_max);
  EXPECT_EQ(descriptor_limit(), saved.rlim_max);
  setrlimit(RLIMIT_NOFILE, &saved);
}
