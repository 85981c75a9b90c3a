/*
 * Builds a CSP hash source with GLib: it takes the SHA-256 of the script's exact bytes,
 * Base64-encodes the digest and wraps it as 'sha256-...'.
 */
#include "script_hash.hpp"

#include <glib.h>

#include <array>
#include <cstdint>

std::string csp_hash_source(std::string_view script) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  // The explicit size hashes embedded NUL bytes too; a length of -1 would stop at the first NUL.
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  std::array<std::uint8_t, 32> digest;
  gsize digest_size = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &digest_size);
  g_checksum_free(checksum);
  // g_base64_encode allocates, so the text is copied into source before g_free.
  gchar* base64 = g_base64_encode(digest.data(), digest_size);
  std::string source = "'sha256-";
  source += base64;
  source += '\'';
  g_free(base64);
  return source;
}
