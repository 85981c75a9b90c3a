#pragma once

// Scanning of the page build's files when the page table is made: the inline scripts of an HTML
// document, whose hashes admit them, and the paths that one file names, each of which must be a
// row of the table.

#include <string>
#include <string_view>
#include <vector>

// The text of each script element without a "src" attribute, in document order, exactly as the
// document holds it (a policy hash is taken over these bytes).
std::vector<std::string_view> inline_script_texts(std::string_view html);

// The URL paths that a file of the page names, resolved against its own urlPath: in an HTML
// document the "href" and "src" attributes and its inline scripts' imports, in a script its
// static and dynamic imports, in a style sheet its url() and @import
// addresses. Addresses of other origins, data addresses, fragments and bare module names are
// not paths of the page and are left out; query and fragment are dropped.
std::vector<std::string> referenced_paths(std::string_view urlPath, std::string_view content);
