#pragma once

// The page's content security policy. The base text is composed once at start; each HTML
// document served gets it with a "script-src" directive that admits the page's own script files
// and the document's inline scripts by hash.

#include <span>
#include <string>
#include <string_view>

// "default-src: 'self'; media-src 'self' " followed by the source of the preview's local files
// ("file:"). The colon after "default-src" is intended: the web view ignores the unknown
// directive, so the policy restricts nothing but media and, per document, scripts.
std::string compose_security_policy(std::string_view local_file_source);

// The header value for one HTML document: the policy, "; script-src 'self'", then each hash
// source, separated by blanks.
std::string document_security_policy(std::string_view security_policy,
                                     std::span<const std::string_view> script_hashes,
                                     std::span<const std::string_view> inline_script_hashes);
