/*
 * Replaces the plain and nothrow forms of global new and delete so that each allocation bumps one
 * atomic counter and comes from malloc. The test then checks that successful decoding of
 * conversion options, from a JSON object or an array, and of two command arguments makes no
 * allocation. allocations_of reads the counter before and after one run of a body. The last check
 * proves the counter works by decoding an empty object, whose failure must allocate.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "command_table.hpp"
#include "options.hpp"

namespace {

// Counts allocations from every thread; relaxed order is enough since only totals are read.
std::atomic<long> allocations{0};

void* counted_allocation(std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the throwing forms would take as failure; asking for one byte
  // keeps a zero-size new from throwing bad_alloc.
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every form of allocation that pairs with plain free, so that a sanitizer sees matching pairs.
void* operator new(std::size_t size) {
  if (void* p = counted_allocation(size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = counted_allocation(size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_allocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_allocation(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace {

using nlohmann::json;

// The allocations that one run of the body makes.
template <class Body>
long allocations_of(Body&& body) {
  // Allocations made by other threads while the body runs are counted too, so the difference is
  // exact only while nothing else allocates.
  const long before = allocations.load();
  body();
  return allocations.load() - before;
}

TEST(DecodeAllocation, SuccessPathAllocatesNothing) {
  // The path is long enough that copying it into a std::string would allocate, and the extra
  // "ignored" field must be accepted without allocating.
  const json object = json::parse(R"({
    "path": "C:\\Videos\\a rather long source path that no short string holds.mp4",
    "savePath": "/out/x.pxf", "outputName": "x", "scale": "scale=96:64", "frameRate": "10",
    "videoFrameBytes": 12288, "sampleBitDepth": 10, "sampleRate": "10000",
    "audioFrameBytes": 2048, "ignored": [1, 2, 3]})");
  // The same nine values given by position, in the object's field order.
  const json array = json::parse(
      R"(["C:\\in.mp4", "/out/x.pxf", "x", "scale=96:64", "10", 12288, 10, "10000", 2048])");
  for (const json* value : {&object, &array}) {
    bool decoded = false;
    // The dump for the failure message is built outside the counted body, so it does not add to
    // the count.
    EXPECT_EQ(allocations_of([&] { decoded = decode_options(*value).ok(); }), 0) << value->dump();
    EXPECT_TRUE(decoded);
  }

  const CommandCall call{
      "convert", {{"options", array}, {"path", "/videos/clip.mp4"}}, nullptr, {}};
  bool decoded = false;
  EXPECT_EQ(allocations_of([&] {
              decoded = decode_argument(call, "options", ArgumentType::kOptions).ok() &&
                        decode_argument(call, "path", ArgumentType::kPathString).ok();
            }),
            0);
  EXPECT_TRUE(decoded);

  // The count sees allocations at all: a failure builds its text.
  EXPECT_GT(allocations_of([&] { (void)decode_options(json::object()); }), 0);
}

}  // namespace
