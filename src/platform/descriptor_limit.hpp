#pragma once

// The process's limit on open descriptors, which all its threads share and the children it
// starts inherit. Raising it changes the whole process, so the program does it once, at start,
// before other threads exist; reading it is safe from any thread.

#include <cstdint>

#include "result.hpp"

// The number of descriptors the process may hold open now (the soft limit).
std::uint64_t descriptor_limit();

// Raises the soft limit to the hard one and answers the limit now in force.
Result<std::uint64_t> raise_descriptor_limit();
