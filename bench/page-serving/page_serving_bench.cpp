// Serves the largest row of the compiled-in page table over and over, as the page origin serves
// it to the web view (path handling, lookup, Brotli decompression, content type, and the policy
// for a document), and prints one line of key=value pairs: the row, its sizes, and the best and
// median time of one request.
//
//   page_serving_bench [REQUESTS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "page_serving.hpp"
#include "page_table.hpp"
#include "security_policy.hpp"

int main(int argc, char** argv) {
  int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (requests <= 0) {
    std::fprintf(stderr, "usage: page_serving_bench [REQUESTS]\n");
    return 2;
  }
  const PageTable& table = compiled_page_table();
  const PageEntry* largest = nullptr;
  std::size_t largest_size = 0;
  for (const PageEntry& entry : table.entries) {
    std::size_t size = decompress_page_entry(entry).value_or("").size();
    if (largest == nullptr || size > largest_size) {
      largest = &entry;
      largest_size = size;
    }
  }
  if (largest == nullptr) {
    std::fprintf(stderr, "page_serving_bench: the page table is empty\n");
    return 1;
  }
  std::string policy = compose_security_policy("http://127.0.0.1:40000");
  std::string address = "orlin-page://page" + std::string(largest->urlPath);
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(requests));
  std::size_t served = 0;
  for (int i = 0; i < requests; ++i) {
    auto start = std::chrono::steady_clock::now();
    PageResponse response = serve_page_request(table, address, policy);
    auto end = std::chrono::steady_clock::now();
    served += response.body.size();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  if (served != largest_size * static_cast<std::size_t>(requests)) {
    std::fprintf(stderr, "page_serving_bench: a request served the wrong bytes\n");
    return 1;
  }
  std::sort(micros.begin(), micros.end());
  double best = micros.front();
  double median = micros[micros.size() / 2];
  std::printf(
      "row=%.*s bytes=%zu compressed=%zu requests=%d best_us=%.1f median_us=%.1f "
      "median_mb_per_s=%.0f\n",
      static_cast<int>(largest->urlPath.size()), largest->urlPath.data(), largest_size,
      largest->compressedBytes.size(), requests, best, median,
      static_cast<double>(largest_size) / median);
  return 0;
}
