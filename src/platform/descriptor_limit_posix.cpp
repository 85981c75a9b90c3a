/*
 * Reads and raises the RLIMIT_NOFILE limits through getrlimit and setrlimit.
 */
#include "descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>

std::uint64_t descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    // A failed read reports zero descriptors.
    return 0;
  }
  return limit.rlim_cur;
}

Result<std::uint64_t> raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return system_failure("getrlimit RLIMIT_NOFILE", errno);
  }
  // Already at the hard limit: setrlimit is not called, and the current value is answered as it
  // is.
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return system_failure("setrlimit RLIMIT_NOFILE", errno);
    }
  }
  return limit.rlim_cur;
}
