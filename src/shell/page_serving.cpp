/*
 * Turns a page-origin address into a response. page_request_path strips the address down to its
 * path and decodes it once; serve_page_request then tries that path and three fallbacks in the
 * table, decompresses the row and types it with page_content_type. For an HTML row it also
 * composes the content security policy. The type is taken from the bytes first and from the
 * requested path second, while the policy follows the row that is actually served.
 */
#include "page_serving.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "security_policy.hpp"

namespace {

constexpr std::string_view kRootDocument = "/index.html";

// Gives 0 to 15 for a hex digit of either case, and none for any other character.
std::optional<int> hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return std::nullopt;
}

std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" needs two more characters after it: in "/a%2" the "%" sits at index 2 and 2 + 2 is not
    // below 4, so it is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      std::optional<int> high = hex_digit_value(text[i + 1]);
      std::optional<int> low = hex_digit_value(text[i + 2]);
      if (high && low) {
        decoded += static_cast<char>(*high * 16 + *low);
        // Skipping both digits means decoded output is never scanned again, so "%252F" becomes
        // "%2F" and not "/".
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

// The path part of an address given whole or from its path on.
std::string_view address_path(std::string_view address) {
  if (!address.starts_with('/')) {
    std::size_t scheme_end = address.find("://");
    if (scheme_end != std::string_view::npos) {
      std::size_t path_start = address.find_first_of("/?#", scheme_end + 3);
      address =
          path_start == std::string_view::npos ? std::string_view{} : address.substr(path_start);
    }
  }
  // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the path.
  return address.substr(0, address.find_first_of("?#"));
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // ASCII-only lowering with no locale; bytes outside A to Z compare as they are.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The four-iterator form returns false when the lengths differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view path_extension(std::string_view path) {
  // With no "/" at all, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
  // Only the last segment counts: "/folder.v2/page" has no extension. The result keeps its dot.
  std::string_view name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

struct Signature {
  std::string_view bytes;
  std::size_t offset;
  std::string_view content_type;
};

// Signatures of the binary formats a page build may hold; text files have none.
constexpr std::array kSignatures{
    Signature{"wOFF", 0, "font/woff"},
    Signature{"wOF2", 0, "font/woff2"},
    Signature{"\x89PNG\r\n\x1a\n", 0, "image/png"},
    Signature{"\xff\xd8\xff", 0, "image/jpeg"},
    Signature{"GIF87a", 0, "image/gif"},
    Signature{"GIF89a", 0, "image/gif"},
    Signature{"WEBP", 8, "image/webp"},
};

struct ExtensionType {
  std::string_view extension;
  std::string_view content_type;
};

constexpr std::array kExtensionTypes{
    ExtensionType{".html", "text/html"},
    ExtensionType{".js", "text/javascript"},
    ExtensionType{".css", "text/css"},
    ExtensionType{".json", "application/json"},
    ExtensionType{".svg", "image/svg+xml"},
    ExtensionType{".woff", "font/woff"},
    ExtensionType{".woff2", "font/woff2"},
    ExtensionType{".png", "image/png"},
    ExtensionType{".ico", "image/vnd.microsoft.icon"},
    ExtensionType{".txt", "text/plain"},
    ExtensionType{".map", "application/json"},
};

}  // namespace

std::string page_request_path(std::string_view address) {
  std::string_view path = address_path(address);
  // Only one "/" is dropped: "/docs//" becomes "/docs/".
  if (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  std::string decoded = percent_decode(path);
  // An empty path, from "", "/" or an address with no path, asks for the root document.
  return decoded.empty() ? std::string(kRootDocument) : decoded;
}

std::string_view page_content_type(std::string_view requested_path, std::string_view content) {
  for (const Signature& signature : kSignatures) {
    // The size check keeps an offset signature inside the bytes: "WEBP" at offset 8 needs at least
    // 12 bytes.
    if (content.size() >= signature.offset + signature.bytes.size() &&
        content.substr(signature.offset, signature.bytes.size()) == signature.bytes) {
      return signature.content_type;
    }
  }
  std::string_view extension = path_extension(requested_path);
  // A path with no extension, such as "/about", is served as a document.
  if (extension.empty()) {
    return "text/html";
  }
  for (const ExtensionType& type : kExtensionTypes) {
    if (equals_ignoring_ascii_case(type.extension, extension)) {
      return type.content_type;
    }
  }
  return "application/octet-stream";
}

PageResponse serve_page_request(const PageTable& table, std::string_view address,
                                std::string_view security_policy) {
  std::string path = page_request_path(address);
  // The fallbacks run in order: "/docs" is not a row, "/docs.html" is not one either, and
  // "/docs/index.html" is found.
  const PageEntry* entry = find_page_entry(table, path);
  if (entry == nullptr) {
    entry = find_page_entry(table, path + ".html");
  }
  if (entry == nullptr) {
    entry = find_page_entry(table, path + "/index.html");
  }
  if (entry == nullptr) {
    // Any path that is still unmatched gets the root document, so 404 only happens when the table
    // has no "/index.html".
    entry = find_page_entry(table, kRootDocument);
  }
  PageResponse response;
  if (entry == nullptr) {
    response.status = 404;
    return response;
  }
  std::optional<std::string> file = decompress_page_entry(*entry);
  if (!file) {
    response.status = 500;
    return response;
  }
  // Typed by the requested path and not by the row, so a fallback row is typed from the address
  // that asked for it.
  response.content_type = page_content_type(path, *file);
  response.body = std::move(*file);
  // Keyed on the row served: "/about" resolves to "/about.html" and gets a policy, and a fallback
  // to the root gets the root's inline hashes.
  if (entry->urlPath.ends_with(".html")) {
    response.content_security_policy = document_security_policy(
        security_policy, table.scriptHashes, find_inline_script_hashes(table, entry->urlPath));
  }
  return response;
}
