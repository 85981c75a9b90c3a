/*
 * GoogleTest cases that pin the scanner's results on small inputs: inline script extraction and
 * the paths named by a document, a script and a style sheet, plus files that name nothing.
 */
#include "page_file_scan.hpp"

#include <gtest/gtest.h>

using Paths = std::vector<std::string>;

// Covers a script with src, a script inside a comment, mixed-case tags, a '<' inside a script, a
// '>' inside a quoted attribute and an empty script.
TEST(InlineScriptTexts, AreTheExactTextsOfScriptsWithoutSource) {
  std::string_view html =
      "<!doctype html><html><head>\n"
      "<script type=\"module\" src=\"/a.js\"></script>\n"
      "<!-- <script>commented out</script> -->\n"
      "</head><body><main><SCRIPT type=module>import { start } from \"/a.js\";\n"
      "start(1 < 2);\n</Script></main>\n"
      "<script data-x='a>b'> second </script><script></script></body></html>";
  std::vector<std::string_view> expected = {"import { start } from \"/a.js\";\nstart(1 < 2);\n",
                                            " second ", ""};
  EXPECT_EQ(inline_script_texts(html), expected);
}

TEST(ReferencedPaths, OfADocument) {
  std::string_view html =
      "<link rel=\"modulepreload\" href=\"/assets/main-1.js\" />\n"
      "<link rel=stylesheet href=assets/main-2.css>\n"
      "<link rel=\"icon\" href=\"data:,\"><a href=\"https://example.org/x\"></a><a href=\"#top\">\n"
      "<img src=\"//cdn.example.org/i.png\"><img src=\"./img/../logo.png?v=2#x\">\n"
      "<script type=\"module\">import { start } from \"/assets/main-1.js\";\n"
      "import(\"./lazy.js\"); import \"svelte\";</script>\n"
      "<style>body { background: url( 'bg.png' ) }</style>";
  // The first path appears twice because duplicates are kept. "data:,", the https and "//"
  // addresses, "#top" and "svelte" are dropped.
  Paths expected = {"/assets/main-1.js", "/assets/main-2.css", "/logo.png",
                    "/assets/main-1.js", "/lazy.js",           "/bg.png"};
  EXPECT_EQ(referenced_paths("/index.html", html), expected);
}

TEST(ReferencedPaths, OfAScript) {
  std::string_view script =
      "import{a as b}from\"./chunk-1.js\";import\"../shared.js\";"
      "const c=()=>import( './lazy-2.js' );export*from'/abs.js';"
      "Array.from(\"./not-an-import.js\");x.import(\"./nor-this.js\");"
      "const m=import.meta.url;import('svelte');import(`./t-${n}.js`);import(`./t.js`);"
      "const imported=\"./no.js\";";
  // Relative addresses resolve under "/assets/". Array.from, x.import, import.meta, 'svelte', the
  // template with ${} and "imported" add nothing.
  Paths expected = {"/assets/chunk-1.js", "/shared.js", "/assets/lazy-2.js", "/abs.js",
                    "/assets/t.js"};
  EXPECT_EQ(referenced_paths("/assets/main.js", script), expected);
}

TEST(ReferencedPaths, OfAStyleSheet) {
  std::string_view style =
      "@import \"base.css\";@font-face{src:url(../fonts/inter.woff2) format(\"woff2\"),"
      "URL(\"data:font/woff;base64,AAAA\")}.a{background:url(#grad)}";
  // The url() address comes first because url() is scanned before @import. The data address and
  // "#grad" are dropped.
  Paths expected = {"/fonts/inter.woff2", "/assets/base.css"};
  EXPECT_EQ(referenced_paths("/assets/page.css", style), expected);
}

// Only the .html, .js and .css suffixes are scanned, so import-like text in other files is
// ignored.
TEST(ReferencedPaths, OtherFilesNameNothing) {
  EXPECT_TRUE(referenced_paths("/manifest.json", "{\"a\":\"import('./x.js')\"}").empty());
  EXPECT_TRUE(referenced_paths("/font.woff2", "wOF2 from \"./x\"").empty());
}
