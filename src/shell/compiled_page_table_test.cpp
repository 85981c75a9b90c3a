// Checks the page table built with the program against the page's build output folder.

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "page_serving.hpp"
#include "page_table.hpp"
#include "script_hash.hpp"

namespace {

// Reads the whole file through GLib. A failed read is recorded as a test failure and gives an
// empty string rather than a null buffer, so the comparison that follows fails as well instead of
// crashing.
std::string read_file(const std::filesystem::path& path) {
  gchar* bytes = nullptr;
  gsize size = 0;
  EXPECT_TRUE(g_file_get_contents(path.c_str(), &bytes, &size, nullptr)) << path;
  std::string content(bytes == nullptr ? "" : bytes, size);
  g_free(bytes);
  return content;
}

}  // namespace

// Walks every regular file under the build output folder and requires the table to hold it under
// its URL path, decompressing to exactly the file's bytes.
TEST(CompiledPageTable, HoldsEveryFileOfTheBuildExactly) {
  const PageTable& table = compiled_page_table();
  std::size_t files = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(ORLIN_PAGE_DIST)) {
    if (!item.is_regular_file()) {
      continue;
    }
    ++files;
    // The URL path is "/" plus the path relative to the folder, with forward slashes; for example
    // "assets/a.js" becomes "/assets/a.js".
    std::string urlPath = "/" + item.path().lexically_relative(ORLIN_PAGE_DIST).generic_string();
    const PageEntry* entry = find_page_entry(table, urlPath);
    ASSERT_NE(entry, nullptr) << urlPath;
    std::optional<std::string> content = decompress_page_entry(*entry);
    ASSERT_TRUE(content) << urlPath;
    EXPECT_EQ(*content, read_file(item.path())) << urlPath;
    // Fonts are also checked for their leading signature, which shows that binary content came
    // through the table unchanged.
    if (urlPath.ends_with(".woff2")) {
      EXPECT_TRUE(content->starts_with("wOF2")) << urlPath;
    } else if (urlPath.ends_with(".woff")) {
      EXPECT_TRUE(content->starts_with("wOFF")) << urlPath;
    }
  }
  // Each file found had its own entry, so an equal count leaves no entry without a file in the
  // folder.
  EXPECT_EQ(table.entries.size(), files);
  ASSERT_NE(find_page_entry(table, "/index.html"), nullptr);
}

TEST(CompiledPageTable, HashesAreThoseOfTheScripts) {
  const PageTable& table = compiled_page_table();
  // A multiset, so two scripts with the same content must still give two equal hashes.
  std::multiset<std::string> expected;
  for (const PageEntry& entry : table.entries) {
    if (entry.urlPath.ends_with(".js")) {
      expected.insert(csp_hash_source(decompress_page_entry(entry).value()));
    }
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(std::multiset<std::string>(table.scriptHashes.begin(), table.scriptHashes.end()),
            expected);

  // The document holds one inline start script, found here without the table tool's scanner.
  std::string index = decompress_page_entry(*find_page_entry(table, "/index.html")).value();
  std::string_view open_tag = "<script type=\"module\">";
  std::size_t start = index.find(open_tag);
  ASSERT_NE(start, std::string::npos);
  start += open_tag.size();
  // The start script is the text between the open tag and the next "</script>"; if there is no
  // closing tag, find returns npos and substr takes the rest of the document.
  std::string start_script = index.substr(start, index.find("</script>", start) - start);
  std::span<const std::string_view> inline_hashes = find_inline_script_hashes(table, "/index.html");
  ASSERT_EQ(inline_hashes.size(), 1u);
  EXPECT_EQ(inline_hashes[0], csp_hash_source(start_script));
}

TEST(CompiledPageTable, RootServesTheDocumentWithEveryScriptHash) {
  const PageTable& table = compiled_page_table();
  PageResponse response = serve_page_request(table, "/", "policy");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "text/html");
  EXPECT_TRUE(response.content_security_policy.starts_with("policy; script-src 'self' "));
  for (std::string_view hash : table.scriptHashes) {
    EXPECT_NE(response.content_security_policy.find(hash), std::string::npos) << hash;
  }
  // The first hash of the first inline entry must appear in the policy as well as the hashes of
  // the script files.
  EXPECT_NE(response.content_security_policy.find(table.inlineScriptHashes[0].hashes[0]),
            std::string::npos);
}
