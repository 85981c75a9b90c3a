/*
 * Builds the content security policy by concatenation. The base policy gets the local file source
 * appended, and each document gets that base plus a script-src list of hashes.
 */
#include "security_policy.hpp"

std::string compose_security_policy(std::string_view local_file_source) {
  std::string policy = "default-src: 'self'; media-src 'self'";
  policy += ' ';
  policy += local_file_source;
  return policy;
}

std::string document_security_policy(std::string_view security_policy,
                                     std::span<const std::string_view> script_hashes,
                                     std::span<const std::string_view> inline_script_hashes) {
  std::string header(security_policy);
  header += "; script-src 'self'";
  // Script file hashes come before inline ones, each preceded by a blank.
  for (auto hashes : {script_hashes, inline_script_hashes}) {
    for (std::string_view hash : hashes) {
      header += ' ';
      header += hash;
    }
  }
  return header;
}
