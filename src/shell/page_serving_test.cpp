/*
 * Builds small page tables of Brotli-compressed rows and checks serve_page_request through every
 * fallback, its types and its policies, then checks page_request_path decoding, page_content_type
 * precedence, the 404 and 500 statuses, and the exactness of the table lookups. The expected
 * policies show how the composed policy grows: the table's script hashes follow "'self'", and the
 * served document's inline hashes come after them.
 */
#include "page_serving.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace {

constexpr std::string_view kPolicy = "default-src: 'self'; media-src 'self' http://127.0.0.1:9";

std::vector<std::uint8_t> brotli(std::string_view content) {
  // The size starts as the output capacity, and BrotliEncoderCompress replaces it with the number
  // of bytes it wrote, which the resize below keeps.
  std::size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
  std::vector<std::uint8_t> compressed(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                    reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                    compressed.data()));
  compressed.resize(size);
  return compressed;
}

// A small page table of its own, so that every fallback has a row to find.
struct TestTable {
  // A deque keeps earlier elements in place as later ones are pushed, so the spans already stored
  // in entries keep pointing at their streams.
  std::deque<std::vector<std::uint8_t>> streams;
  std::vector<PageEntry> entries;
  std::vector<std::string_view> script_hashes{"'sha256-S'"};
  std::vector<std::string_view> index_hashes{"'sha256-I'"};
  // Only "/index.html" has inline hashes, so only its policy carries 'sha256-I'.
  std::vector<InlineScriptHashes> inline_hashes{{"/index.html", index_hashes}};

  void add(std::string_view urlPath, std::string_view content) {
    streams.push_back(brotli(content));
    entries.push_back({urlPath, streams.back()});
  }
  // The table holds only spans into these members, so it is good only while this TestTable lives.
  PageTable table() const { return {entries, script_hashes, inline_hashes}; }
};

TestTable sample_table() {
  TestTable t;
  t.add("/index.html", "<!doctype html><main>index</main>");
  t.add("/about.html", "about");
  t.add("/docs/index.html", "docs");
  t.add("/_app/version.json", "{\"version\":\"1\"}");
  t.add("/app.js", "export {};");
  // Both font rows carry signature text, so their type comes from the bytes; "/font.dat" shows
  // that the bytes win over an unknown extension.
  t.add("/font.woff2", "wOF2 font bytes");
  t.add("/font.dat", "wOFF font bytes");
  // An empty row still decompresses, to an empty body.
  t.add("/empty.txt", "");
  return t;
}

}  // namespace

TEST(PageServing, ServesRowsWithTheirFallbacksTypesAndPolicy) {
  TestTable t = sample_table();
  const std::string index_policy =
      std::string(kPolicy) + "; script-src 'self' 'sha256-S' 'sha256-I'";
  const std::string other_policy = std::string(kPolicy) + "; script-src 'self' 'sha256-S'";
  struct Case {
    std::string_view address;
    std::string_view body;
    std::string_view content_type;
    std::string_view policy;
  };
  // "/docs//" keeps one "/" after the trim, so "/docs/", "/docs/.html" and "/docs//index.html" all
  // miss and the root is served. "/APP.JS" misses because the lookup is case-sensitive, yet it is
  // typed from its own extension, which is matched ignoring case. In "/%zz%4" neither "%" decodes,
  // so it falls to the root.
  const Case cases[] = {
      {"", "<!doctype html><main>index</main>", "text/html", index_policy},
      {"/", "<!doctype html><main>index</main>", "text/html", index_policy},
      {"orlin-page://page", "<!doctype html><main>index</main>", "text/html", index_policy},
      {"orlin-page://page/?q#f", "<!doctype html><main>index</main>", "text/html", index_policy},
      {"/index.html", "<!doctype html><main>index</main>", "text/html", index_policy},
      {"/index%2Ehtml", "<!doctype html><main>index</main>", "text/html", index_policy},
      {"/_app/version.json?v=2", "{\"version\":\"1\"}", "application/json", ""},
      {"/_app/version.json#top", "{\"version\":\"1\"}", "application/json", ""},
      {"orlin-page://page/%5F%61pp/version.json/", "{\"version\":\"1\"}", "application/json", ""},
      {"/app.js", "export {};", "text/javascript", ""},
      {"/about", "about", "text/html", other_policy},
      {"/docs", "docs", "text/html", other_policy},
      {"/docs/", "docs", "text/html", other_policy},
      {"/docs//", "<!doctype html><main>index</main>", "text/html", index_policy},
      {"/made/up/page", "<!doctype html><main>index</main>", "text/html", index_policy},
      {"/APP.JS", "<!doctype html><main>index</main>", "text/javascript", index_policy},
      {"/%00", "<!doctype html><main>index</main>", "text/html", index_policy},
      {"/%zz%4", "<!doctype html><main>index</main>", "text/html", index_policy},
      {"/font.woff2", "wOF2 font bytes", "font/woff2", ""},
      {"/font.dat", "wOFF font bytes", "font/woff", ""},
      {"/empty.txt", "", "text/plain", ""},
  };
  // The address goes into the stream message so that a failing case names itself.
  for (const Case& c : cases) {
    PageResponse response = serve_page_request(t.table(), c.address, kPolicy);
    EXPECT_EQ(response.status, 200) << c.address;
    EXPECT_EQ(response.body, c.body) << c.address;
    EXPECT_EQ(response.content_type, c.content_type) << c.address;
    EXPECT_EQ(response.content_security_policy, c.policy) << c.address;
  }
}

// Each "%" escape is decoded once and trailing "/" is trimmed before decoding, so "/a%2F" keeps
// the "/" it decodes to.
TEST(PageServing, RequestPathIsDecodedOnce) {
  struct Case {
    std::string_view address;
    std::string_view path;
  };
  // "/%00" decodes to a real NUL, which is why its expected path is built with an explicit length.
  const Case cases[] = {
      {"/a%2Fb", "/a/b"},
      {"/a%252F", "/a%2F"},
      {"/a/", "/a"},
      {"/a%2F", "/a/"},
      {"/%C3%A9", "/\xc3\xa9"},
      {"/a%", "/a%"},
      {"/a%2", "/a%2"},
      {"/a%g1", "/a%g1"},
      {"x://h", "/index.html"},
      {"/%00", std::string_view("/\0", 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_request_path(c.address), c.path) << c.address;
  }
}

TEST(PageServing, ContentTypeBySignatureThenExtension) {
  struct Case {
    std::string_view path;
    std::string_view content;
    std::string_view type;
  };
  // Signatures come before extensions: "/a.js" holding "wOFF" is a font, while "wOF" is too short
  // to match and falls back to ".html". The dot in "/folder.v2" is not in the last segment, so
  // that path counts as having no extension.
  const Case cases[] = {
      {"/a.woff2", "wOF2....", "font/woff2"},
      {"/a.js", "wOFF....", "font/woff"},
      {"/a.png", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"/a.css", "", "text/css"},
      {"/a.json", "{}", "application/json"},
      {"/a.html", "wOF", "text/html"},
      {"/folder.v2/page", "<p>", "text/html"},
      {"/a.unknown", "abc", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_content_type(c.path, c.content), c.type) << c.path;
  }
}

TEST(PageServing, FailuresOfTheTable) {
  // A table with no "/index.html" has no last fallback, so an unmatched path is the only way to
  // get a 404.
  TestTable without_index;
  without_index.add("/app.js", "export {};");
  EXPECT_EQ(serve_page_request(without_index.table(), "/missing", kPolicy).status, 404);

  TestTable corrupt = sample_table();
  // A row whose bytes do not form a valid Brotli stream makes decompression fail, which gives a
  // 500 with no body.
  corrupt.streams.push_back({0x1b, 0xff, 0xff, 0xff});
  corrupt.entries.push_back({"/bad.js", corrupt.streams.back()});
  PageResponse response = serve_page_request(corrupt.table(), "/bad.js", kPolicy);
  EXPECT_EQ(response.status, 500);
  EXPECT_TRUE(response.body.empty());
}

// The lookup matches only exact text: another case, a missing leading "/" or a trailing "/" all
// miss.
TEST(PageTableLookup, IsExactAndCaseSensitive) {
  TestTable t = sample_table();
  PageTable table = t.table();
  ASSERT_NE(find_page_entry(table, "/app.js"), nullptr);
  EXPECT_EQ(find_page_entry(table, "/app.js")->urlPath, "/app.js");
  EXPECT_EQ(find_page_entry(table, "/App.js"), nullptr);
  EXPECT_EQ(find_page_entry(table, "app.js"), nullptr);
  EXPECT_EQ(find_page_entry(table, "/app.js/"), nullptr);
  EXPECT_EQ(find_inline_script_hashes(table, "/index.html").size(), 1u);
  EXPECT_TRUE(find_inline_script_hashes(table, "/about.html").empty());
}
