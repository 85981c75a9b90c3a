#pragma once

// Answers one request to the page origin from a PageTable: the path is taken from the address,
// looked up with its fallbacks, decompressed and typed, and HTML documents get their content
// security policy. Pure: the caller hands the answer to the web view. Any thread may call it.

#include <string>
#include <string_view>

#include "page_table.hpp"

struct PageResponse {
  // 200 for a served row; 404 when not even "/index.html" is a row; 500 when a row's stream
  // cannot be decompressed. Only a 200 has a body and a type.
  int status = 200;
  std::string content_type;
  std::string body;
  // The "Content-Security-Policy" header's value for an HTML document; empty for every other
  // response, which carries no policy.
  std::string content_security_policy;
};

// address: the request's address, either whole ("scheme://host/path?query#fragment") or from
// its path on. security_policy: the policy composed at start (compose_security_policy), to which
// the document's "script-src" is added.
PageResponse serve_page_request(const PageTable& table, std::string_view address,
                                std::string_view security_policy);

// The path that a request's address asks for: without scheme and host, query and fragment, one
// trailing "/" dropped, percent-decoded, the root as "/index.html". A "%" not followed by two hex
// digits stays as it is.
std::string page_request_path(std::string_view address);

// The content type of a file's bytes, served for the requested path: the type of a known file
// signature at the start of the bytes, else the type of the path's extension.
std::string_view page_content_type(std::string_view requested_path, std::string_view content);
