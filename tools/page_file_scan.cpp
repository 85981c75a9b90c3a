/*
 * Scans the files of a page build with small hand-written readers. html_elements splits a document
 * into elements, their attributes and the raw body of script and style elements.
 * inline_script_texts keeps the bodies of scripts that have no src attribute. referenced_paths
 * picks addresses by the file's suffix: attributes, script imports or style sheet addresses, and
 * passes each one through resolve_address. The string_views returned by the readers point into the
 * input text, so the caller's buffer must outlive them.
 */
#include "page_file_scan.hpp"

#include <optional>
#include <utility>

namespace {

// ASCII identifier characters; tag names also use these, with '-' added, and word_at uses them to
// find word boundaries.
bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Lowers only A-Z, so case folding never depends on the locale and other bytes pass through
// unchanged.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
  // The bound i + needle.size() <= text.size() stops the scan where the needle no longer fits; it
  // yields npos when from is past the end. For example, "</script" in "<SCRIPT>x</Script>"
  // searched from 8 is found at 9.
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (equals_ignoring_case(text.substr(i, needle.size()), needle)) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Returns text.size() when only whitespace remains, so callers check the result against the size
// before indexing.
std::size_t skip_spaces(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) {
    ++at;
  }
  return at;
}

// The text of the string literal that starts at `at` (a quote), or none.
std::optional<std::string_view> string_literal_at(std::string_view text, std::size_t at) {
  if (at >= text.size() || (text[at] != '"' && text[at] != '\'' && text[at] != '`')) {
    return std::nullopt;
  }
  char quote = text[at];
  for (std::size_t end = at + 1; end < text.size(); ++end) {
    // A backslash skips the next character, so an escaped quote does not close the literal;
    // escapes stay in the returned text as written.
    if (text[end] == '\\') {
      ++end;
    } else if (text[end] == quote) {
      std::string_view literal = text.substr(at + 1, end - at - 1);
      // A template with substitutions names no fixed path.
      if (quote == '`' && literal.find("${") != std::string_view::npos) {
        return std::nullopt;
      }
      return literal;
    }
  }
  // An unterminated literal yields none.
  return std::nullopt;
}

// An element of an HTML document as far as the scan needs it.
struct Element {
  // The name keeps the case it was written in; every comparison goes through equals_ignoring_case.
  std::string_view name;
  // Attributes are kept in source order with duplicates. An attribute without '=' gets an empty
  // value.
  std::vector<std::pair<std::string_view, std::string_view>> attributes;
  // The raw text of a script or style element.
  std::string_view content;
};

std::vector<Element> html_elements(std::string_view html) {
  std::vector<Element> elements;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    // A comment is skipped whole, so tags inside it are never read. An unterminated comment ends
    // the scan.
    if (html.substr(pos).starts_with("<!--")) {
      std::size_t end = html.find("-->", pos + 4);
      if (end == std::string_view::npos) {
        break;
      }
      pos = end + 3;
      continue;
    }
    std::size_t at = pos + 1;
    std::size_t name_end = at;
    while (name_end < html.size() &&
           (is_identifier_char(html[name_end]) || html[name_end] == '-')) {
      ++name_end;
    }
    if (name_end == at) {
      // An end tag, a doctype or a stray "<": nothing to read in it.
      pos = at;
      continue;
    }
    Element element{html.substr(at, name_end - at), {}, {}};
    at = name_end;
    // Reads attributes up to '>'. A '/' is skipped, so "/>" adds no attribute.
    while (true) {
      at = skip_spaces(html, at);
      if (at >= html.size() || html[at] == '>') {
        break;
      }
      if (html[at] == '/') {
        ++at;
        continue;
      }
      std::size_t attribute_end = at;
      while (attribute_end < html.size() && !is_space(html[attribute_end]) &&
             html[attribute_end] != '=' && html[attribute_end] != '>' &&
             html[attribute_end] != '/') {
        ++attribute_end;
      }
      std::string_view attribute = html.substr(at, attribute_end - at);
      std::string_view value;
      at = skip_spaces(html, attribute_end);
      if (at < html.size() && html[at] == '=') {
        at = skip_spaces(html, at + 1);
        // A quoted value runs to the same quote, so a '>' inside it, as in 'a>b', does not end the
        // tag. An unclosed quote takes the rest of the text, and then at passes the end, which
        // ends the loop.
        if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
          std::size_t close = html.find(html[at], at + 1);
          if (close == std::string_view::npos) {
            close = html.size();
          }
          value = html.substr(at + 1, close - at - 1);
          at = close + 1;
        } else {
          // An unquoted value stops only at whitespace or '>', so "href=a/b>" gives "a/b".
          std::size_t value_end = at;
          while (value_end < html.size() && !is_space(html[value_end]) && html[value_end] != '>') {
            ++value_end;
          }
          value = html.substr(at, value_end - at);
          at = value_end;
        }
      }
      element.attributes.emplace_back(attribute, value);
    }
    // Moves past the '>', or to the end when the tag never closes.
    pos = at < html.size() ? at + 1 : html.size();
    // A script or style body is raw text that runs to the first "</script" or "</style" in any
    // case, so "1 < 2" inside it is not read as a tag. pos stops at the end tag, which the next
    // pass then skips as a nameless tag.
    for (std::string_view raw_text : {std::string_view("script"), std::string_view("style")}) {
      if (equals_ignoring_case(element.name, raw_text)) {
        std::string closing = "</" + std::string(raw_text);
        std::size_t end = find_ignoring_case(html, closing, pos);
        if (end == std::string_view::npos) {
          end = html.size();
        }
        element.content = html.substr(pos, end - pos);
        pos = end;
      }
    }
    elements.push_back(std::move(element));
  }
  return elements;
}

// Returns the first attribute whose name matches in any case. A valueless attribute returns an
// engaged empty view, so a bare <script src> still counts as having a source.
std::optional<std::string_view> attribute_value(const Element& element, std::string_view name) {
  for (const auto& [attribute, value] : element.attributes) {
    if (equals_ignoring_case(attribute, name)) {
      return value;
    }
  }
  return std::nullopt;
}

bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  if (text.substr(at, word.size()) != word) {
    return false;
  }
  // A '.' before the word rejects member calls such as x.import( and Array.from(. The check after
  // the word rejects "imported", but "import.meta" passes and is then dropped because no quote
  // follows.
  bool starts_word = at == 0 || (!is_identifier_char(text[at - 1]) && text[at - 1] != '.');
  std::size_t after = at + word.size();
  return starts_word && (after >= text.size() || !is_identifier_char(text[after]));
}

// Module specifiers of the static and dynamic imports of a script, as written.
std::vector<std::string_view> script_addresses(std::string_view script) {
  std::vector<std::string_view> addresses;
  // Tries every position. For `import {a} from "x"`, the "import" sees '{' and adds nothing, and
  // the later "from" supplies "x". The optional '(' covers import( './y' ).
  for (std::size_t at = 0; at < script.size(); ++at) {
    std::size_t next;
    if (word_at(script, at, "import")) {
      next = skip_spaces(script, at + 6);
      if (next < script.size() && script[next] == '(') {
        next = skip_spaces(script, next + 1);
      }
    } else if (word_at(script, at, "from")) {
      next = skip_spaces(script, at + 4);
    } else {
      continue;
    }
    if (std::optional<std::string_view> literal = string_literal_at(script, next)) {
      addresses.push_back(*literal);
    }
  }
  return addresses;
}

std::vector<std::string_view> style_addresses(std::string_view style) {
  std::vector<std::string_view> addresses;
  std::size_t at = 0;
  // The url() pass runs before the @import pass, so every url() address precedes every @import
  // address in the result, whatever their order in the text.
  while ((at = find_ignoring_case(style, "url(", at)) != std::string_view::npos) {
    std::size_t start = skip_spaces(style, at + 4);
    if (std::optional<std::string_view> literal = string_literal_at(style, start)) {
      addresses.push_back(*literal);
    } else {
      // A bare url runs to ')', or to the end when there is none (npos makes substr take the
      // rest), and its trailing spaces are trimmed.
      std::size_t end = style.find(')', start);
      std::string_view bare =
          style.substr(start, end == std::string_view::npos ? end : end - start);
      while (!bare.empty() && is_space(bare.back())) {
        bare.remove_suffix(1);
      }
      addresses.push_back(bare);
    }
    at += 4;
  }
  at = 0;
  // Only a quoted @import is read here; @import url(...) was already collected by the first pass.
  while ((at = find_ignoring_case(style, "@import", at)) != std::string_view::npos) {
    if (std::optional<std::string_view> literal =
            string_literal_at(style, skip_spaces(style, at + 7))) {
      addresses.push_back(*literal);
    }
    at += 7;
  }
  return addresses;
}

// The URL path that an address in the file at base_path names; none for addresses outside the
// page. A script's bare module name ("svelte") is no path; in documents and style sheets a
// relative address without "./" is one.
std::optional<std::string> resolve_address(std::string_view base_path, std::string_view address,
                                           bool module_specifier) {
  // Drops the query and fragment, so "./img/../logo.png?v=2#x" becomes "./img/../logo.png" and
  // "#top" becomes empty.
  address = address.substr(0, address.find_first_of("?#"));
  if (address.empty() || address.starts_with("//")) {
    return std::nullopt;
  }
  std::size_t colon = address.find(':');
  // A colon before the first slash, or a colon with no slash at all since npos is the largest
  // value, marks a scheme such as "data:," or "https:". A colon after a slash, as in "/a:b", stays
  // part of the path.
  if (colon != std::string_view::npos && colon < address.find('/')) {
    return std::nullopt;
  }
  bool relative_form = address.starts_with("./") || address.starts_with("../");
  if (module_specifier && !relative_form && !address.starts_with('/')) {
    return std::nullopt;
  }
  std::string joined;
  if (address.starts_with('/')) {
    joined = address;
  } else {
    // Joins onto the base path's directory. When base_path has no '/', rfind gives npos and npos +
    // 1 wraps to 0, so the prefix is empty.
    joined = std::string(base_path.substr(0, base_path.rfind('/') + 1)) + std::string(address);
  }
  std::vector<std::string_view> segments;
  std::string_view rest = joined;
  // Normalises the segments. Empty and "." segments are dropped and ".." pops one; a ".." at the
  // root is ignored. For example, "/assets/" + "../shared.js" becomes "/shared.js".
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (segment == "..") {
      if (!segments.empty()) {
        segments.pop_back();
      }
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
  }
  std::string path;
  for (std::string_view segment : segments) {
    path += '/';
    path += segment;
  }
  // If no segments remain, the result is "/". A trailing slash is not kept.
  return path.empty() ? std::string("/") : path;
}

}  // namespace

std::vector<std::string_view> inline_script_texts(std::string_view html) {
  std::vector<std::string_view> texts;
  for (const Element& element : html_elements(html)) {
    // Scripts with an empty body are still returned, as empty views.
    if (equals_ignoring_case(element.name, "script") && !attribute_value(element, "src")) {
      texts.push_back(element.content);
    }
  }
  return texts;
}

std::vector<std::string> referenced_paths(std::string_view urlPath, std::string_view content) {
  std::vector<std::string> paths;
  auto add = [&](std::string_view address, bool module_specifier) {
    // Appends only the addresses that resolve to a page path.
    if (std::optional<std::string> path = resolve_address(urlPath, address, module_specifier)) {
      paths.push_back(std::move(*path));
    }
  };
  // The suffix test is case-sensitive, and a file with any other suffix yields nothing.
  if (urlPath.ends_with(".html")) {
    for (const Element& element : html_elements(content)) {
      // href and src are read on every element, not only links and images. They are not module
      // specifiers, so "logo.png" resolves relative to the document. Duplicates are kept in order.
      for (std::string_view name : {"href", "src"}) {
        if (std::optional<std::string_view> value = attribute_value(element, name)) {
          add(*value, false);
        }
      }
      if (equals_ignoring_case(element.name, "script")) {
        for (std::string_view address : script_addresses(element.content)) {
          add(address, true);
        }
      } else if (equals_ignoring_case(element.name, "style")) {
        for (std::string_view address : style_addresses(element.content)) {
          add(address, false);
        }
      }
    }
  } else if (urlPath.ends_with(".js")) {
    for (std::string_view address : script_addresses(content)) {
      add(address, true);
    }
  } else if (urlPath.ends_with(".css")) {
    for (std::string_view address : style_addresses(content)) {
      add(address, false);
    }
  }
  return paths;
}
