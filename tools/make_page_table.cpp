// Makes the page table: reads every file of the page's build output folder, compresses each with
// Brotli, hashes the scripts, checks that every path one file names is a file of the page, and
// writes a C++ source that defines the table.
//
//   make_page_table <build output folder> <output .cpp> [<function name>]
//
// The function name defaults to compiled_page_table; a test page can be compiled under another.

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "page_file_scan.hpp"
#include "script_hash.hpp"

namespace {

struct PageFile {
  std::string urlPath;
  std::string content;
  std::string compressed;
};

bool read_file(const std::filesystem::path& path, std::string& content) {
  gchar* bytes = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &bytes, &size, &error)) {
    std::fprintf(stderr, "make_page_table: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  content.assign(bytes, size);
  g_free(bytes);
  return true;
}

bool compress(const std::string& content, std::string& compressed) {
  std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
  if (size == 0) {
    size = content.size() + 1024;
  }
  compressed.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                             &size, reinterpret_cast<std::uint8_t*>(compressed.data()))) {
    return false;
  }
  compressed.resize(size);
  return true;
}

// A C++ string literal of any bytes; octal escapes keep it valid whatever follows.
std::string cpp_literal(std::string_view text) {
  std::string literal = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      literal += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      literal += escape;
    }
  }
  return literal + "\"";
}

std::string span_of(const std::string& array_name, bool empty) {
  return empty ? "{}" : array_name;
}

std::string table_source(const std::vector<PageFile>& files,
                         const std::vector<std::string>& script_hashes,
                         const std::map<std::string, std::vector<std::string>>& inline_hashes,
                         const std::string& function_name) {
  std::ostringstream out;
  out << "// Made by make_page_table from the page's build output. Do not edit.\n"
      << "#include <cstdint>\n#include <string_view>\n\n#include \"page_table.hpp\"\n\n"
      << "namespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << cpp_literal(files[i].urlPath) << ": " << files[i].content.size() << " bytes, "
        << files[i].compressed.size() << " compressed\n";
    out << "constexpr std::uint8_t kRow" << i << "[] = {";
    for (std::size_t b = 0; b < files[i].compressed.size(); ++b) {
      out << (b % 16 == 0 ? "\n    " : " ")
          << static_cast<unsigned>(static_cast<unsigned char>(files[i].compressed[b])) << ",";
    }
    out << "\n};\n";
  }
  out << "\nconstexpr PageEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {" << cpp_literal(files[i].urlPath) << ", kRow" << i << "},\n";
  }
  out << "};\n\n";
  if (!script_hashes.empty()) {
    out << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : script_hashes) {
      out << "    " << cpp_literal(hash) << ",\n";
    }
    out << "};\n\n";
  }
  std::size_t document = 0;
  for (const auto& [urlPath, hashes] : inline_hashes) {
    out << "constexpr std::string_view kInline" << document++ << "[] = {\n";
    for (const std::string& hash : hashes) {
      out << "    " << cpp_literal(hash) << ",\n";
    }
    out << "};\n\n";
  }
  if (!inline_hashes.empty()) {
    out << "constexpr InlineScriptHashes kInlineScriptHashes[] = {\n";
    document = 0;
    for (const auto& [urlPath, hashes] : inline_hashes) {
      out << "    {" << cpp_literal(urlPath) << ", kInline" << document++ << "},\n";
    }
    out << "};\n\n";
  }
  out << "constexpr PageTable kTable{kEntries, " << span_of("kScriptHashes", script_hashes.empty())
      << ", " << span_of("kInlineScriptHashes", inline_hashes.empty()) << "};\n\n"
      << "}  // namespace\n\n"
      << "const PageTable& " << function_name << "() { return kTable; }\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: make_page_table <build output folder> <output .cpp> [<function name>]\n",
               stderr);
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::filesystem::path output = argv[2];
  std::string function_name = argc == 4 ? argv[3] : "compiled_page_table";

  std::vector<PageFile> files;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) {
      continue;
    }
    PageFile file;
    file.urlPath = "/" + it->path().lexically_relative(folder).generic_string();
    if (!read_file(it->path(), file.content)) {
      return 1;
    }
    if (!compress(file.content, file.compressed)) {
      std::fprintf(stderr, "make_page_table: cannot compress %s\n", it->path().c_str());
      return 1;
    }
    files.push_back(std::move(file));
  }
  if (error) {
    std::fprintf(stderr, "make_page_table: cannot list %s: %s\n", folder.c_str(),
                 error.message().c_str());
    return 1;
  }
  if (files.empty()) {
    std::fprintf(stderr, "make_page_table: %s holds no file\n", folder.c_str());
    return 1;
  }
  std::sort(files.begin(), files.end(),
            [](const PageFile& a, const PageFile& b) { return a.urlPath < b.urlPath; });

  std::set<std::string> rows;
  for (const PageFile& file : files) {
    rows.insert(file.urlPath);
  }
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> inline_hashes;
  bool names_missing_file = false;
  for (const PageFile& file : files) {
    if (file.urlPath.ends_with(".js")) {
      script_hashes.push_back(csp_hash_source(file.content));
    }
    if (file.urlPath.ends_with(".html")) {
      for (std::string_view script : inline_script_texts(file.content)) {
        inline_hashes[file.urlPath].push_back(csp_hash_source(script));
      }
    }
    for (const std::string& path : referenced_paths(file.urlPath, file.content)) {
      if (!rows.contains(path)) {
        std::fprintf(stderr, "make_page_table: %s names %s, which is no file of the page\n",
                     file.urlPath.c_str(), path.c_str());
        names_missing_file = true;
      }
    }
  }
  if (names_missing_file) {
    return 1;
  }

  std::string source = table_source(files, script_hashes, inline_hashes, function_name);
  std::filesystem::path temporary = output;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) {
      std::fprintf(stderr, "make_page_table: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  std::filesystem::rename(temporary, output, error);
  if (error) {
    std::fprintf(stderr, "make_page_table: cannot write %s: %s\n", output.c_str(),
                 error.message().c_str());
    return 1;
  }
  return 0;
}
