#include "local_file_server.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <libsoup/soup.h>

#include "file_descriptor.hpp"
#include "mime_table.hpp"
#include "range_answer.hpp"

struct LocalFileServerState {
  SoupServer* server = nullptr;
  guint port = 0;
  std::string prefix;
  std::mutex mutex;
  std::set<std::string, std::less<>> servable;
};

void LocalFileServerStateDeleter::operator()(LocalFileServerState* state) const {
  if (state->server != nullptr) {
    soup_server_disconnect(state->server);
    g_object_unref(state->server);
  }
  delete state;
}

namespace {

constexpr std::size_t kPrefixBytes = 16;
constexpr std::size_t kChunkBytes = 128 * 1024;

// The part of one GET answer still to be sent, read from the file a chunk at a time while
// libsoup writes the previous chunk, so no more than one chunk of a file is in memory.
struct FileStream {
  FileDescriptor file;
  std::uint64_t offset = 0;
  std::uint64_t remaining = 0;
};

Result<std::string> random_prefix() {
  std::array<std::uint8_t, kPrefixBytes> bytes;
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return system_failure("getrandom", errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string prefix;
  for (std::uint8_t byte : bytes) {
    prefix += kHex[byte >> 4];
    prefix += kHex[byte & 0xf];
  }
  return prefix;
}

void answer_status(SoupServerMessage* message, guint status) {
  soup_server_message_set_status(message, status, nullptr);
}

// Ends a response that can no longer be completed (the file shrank or cannot be read), so the
// client sees a short body instead of waiting for bytes that never come. The connection is taken
// from libsoup outside its own signal handler.
void abandon_response(SoupServerMessage* message) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* held = static_cast<SoupServerMessage*>(data);
        if (GIOStream* connection = soup_server_message_steal_connection(held)) {
          g_io_stream_close(connection, nullptr, nullptr);
          g_object_unref(connection);
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(message), g_object_unref);
  // The server's own context, which need not be the process's default one.
  g_source_attach(source, g_main_context_get_thread_default());
  g_source_unref(source);
}

void append_next_chunk(SoupServerMessage* message, FileStream& stream) {
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  if (stream.remaining == 0) {
    soup_message_body_complete(body);
    return;
  }
  std::size_t wanted = stream.remaining < kChunkBytes ? stream.remaining : kChunkBytes;
  auto* chunk = static_cast<char*>(g_malloc(wanted));
  ssize_t got;
  do {
    got = pread(stream.file.get(), chunk, wanted, static_cast<off_t>(stream.offset));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    g_free(chunk);
    abandon_response(message);
    return;
  }
  stream.offset += static_cast<std::uint64_t>(got);
  stream.remaining -= static_cast<std::uint64_t>(got);
  soup_message_body_append_take(body, reinterpret_cast<guchar*>(chunk), static_cast<gsize>(got));
}

void on_wrote_chunk(SoupServerMessage* message, gpointer data) {
  append_next_chunk(message, *static_cast<FileStream*>(data));
}

std::string content_type_of(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    auto types = mime_types_for_extension(desktop_mime_table(), name.substr(dot + 1));
    if (!types.empty()) {
      return types.front();
    }
  }
  return "application/octet-stream";
}

// The path that the request asks for, after the prefix; none for a missing or wrong prefix.
// libsoup hands the path decoded, except that an encoded NUL stays "%00": a file's path holds no
// NUL, and such a request is refused rather than confused with a name that holds "%00".
std::optional<std::string_view> requested_file(const LocalFileServerState& state,
                                               std::string_view path) {
  std::string start = "/" + state.prefix + "/";
  if (!path.starts_with(start) || path.find("%00") != std::string_view::npos) {
    return std::nullopt;
  }
  return path.substr(start.size());
}

void answer_request(LocalFileServerState& state, SoupServerMessage* message) {
  const char* method = soup_server_message_get_method(message);
  bool head = method == SOUP_METHOD_HEAD;
  if (method != SOUP_METHOD_GET && !head) {
    answer_status(message, SOUP_STATUS_FORBIDDEN);
    return;
  }
  std::optional<std::string_view> path =
      requested_file(state, g_uri_get_path(soup_server_message_get_uri(message)));
  bool servable = false;
  if (path) {
    std::lock_guard lock(state.mutex);
    servable = state.servable.contains(*path);
  }
  if (!servable) {
    answer_status(message, SOUP_STATUS_FORBIDDEN);
    return;
  }

  // Non-blocking, so that a path that names a FIFO cannot stall the main loop in open.
  auto stream = std::make_unique<FileStream>();
  stream->file = FileDescriptor(
      open(std::string(*path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status;
  if (!stream->file.is_open() || fstat(stream->file.get(), &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    answer_status(message, SOUP_STATUS_NOT_FOUND);
    return;
  }
  auto size = static_cast<std::uint64_t>(status.st_size);

  SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(message);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  const char* range_header = soup_message_headers_get_one(request_headers, "Range");
  RangeAnswer range = answer_range(
      range_header ? std::optional<std::string_view>(range_header) : std::nullopt, size);
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  if (range.kind == RangeAnswer::Kind::unsatisfiable) {
    std::string content_range = "bytes */" + std::to_string(size);
    soup_message_headers_replace(headers, "Content-Range", content_range.c_str());
    answer_status(message, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    return;
  }
  if (range.kind == RangeAnswer::Kind::partial) {
    soup_message_headers_set_content_range(headers, static_cast<goffset>(range.first),
                                           static_cast<goffset>(range.first + range.length - 1),
                                           static_cast<goffset>(size));
    answer_status(message, SOUP_STATUS_PARTIAL_CONTENT);
  } else {
    answer_status(message, SOUP_STATUS_OK);
  }
  soup_message_headers_set_content_type(headers, content_type_of(*path).c_str(), nullptr);
  soup_message_headers_set_content_length(headers, static_cast<goffset>(range.length));
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  if (head) {
    soup_message_body_complete(body);
    return;
  }
  soup_message_body_set_accumulate(body, FALSE);
  stream->offset = range.first;
  stream->remaining = range.length;
  FileStream* streaming = stream.get();
  // The message owns the stream, so it is closed whenever and however the message ends.
  g_object_set_data_full(G_OBJECT(message), "orlin-file-stream", stream.release(),
                         [](gpointer data) { delete static_cast<FileStream*>(data); });
  g_signal_connect(message, "wrote-chunk", G_CALLBACK(on_wrote_chunk), streaming);
  append_next_chunk(message, *streaming);
}

// Every request is answered here, before libsoup's path handlers, which would decode the path a
// second time and so could not compare it exactly.
void on_request_read(SoupServer*, SoupServerMessage* message, gpointer data) {
  answer_request(*static_cast<LocalFileServerState*>(data), message);
}

}  // namespace

Result<LocalFileServer> start_local_file_server() {
  Result<std::string> prefix = random_prefix();
  if (!prefix) {
    return Failure{prefix.error()};
  }
  LocalFileServer owner{
      std::unique_ptr<LocalFileServerState, LocalFileServerStateDeleter>(new LocalFileServerState)};
  LocalFileServerState& state = *owner.state;
  state.prefix = std::move(prefix.value());
  state.server = soup_server_new("server-header", nullptr, nullptr);
  g_signal_connect(state.server, "request-read", G_CALLBACK(on_request_read), &state);

  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  GError* error = nullptr;
  gboolean listening =
      soup_server_listen(state.server, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!listening) {
    Failure failure{std::string("listen on 127.0.0.1: ") + error->message};
    g_error_free(error);
    return failure;
  }
  GSList* uris = soup_server_get_uris(state.server);
  if (uris != nullptr) {
    state.port = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  }
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (state.port == 0) {
    return Failure{"listen on 127.0.0.1: no port"};
  }
  return owner;
}

std::string local_file_origin(const LocalFileServer& server) {
  return "http://127.0.0.1:" + std::to_string(server.state->port);
}

std::string local_file_base(const LocalFileServer& server) {
  return local_file_origin(server) + "/" + server.state->prefix + "/";
}

std::string local_file_address(const LocalFileServer& server, std::string_view path) {
  return local_file_base(server) + encode_uri_component(path);
}

void make_file_servable(LocalFileServer& server, std::string path) {
  std::lock_guard lock(server.state->mutex);
  server.state->servable.insert(std::move(path));
}

std::string encode_uri_component(std::string_view text) {
  static constexpr std::string_view kUnreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    if (kUnreserved.find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xf];
    }
  }
  return encoded;
}
