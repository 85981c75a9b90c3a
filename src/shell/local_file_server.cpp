#include "local_file_server.hpp"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "descriptor_limit.hpp"
#include "file_descriptor.hpp"
#include "mime_table.hpp"
#include "range_answer.hpp"

struct LocalFileServerState {
  // What a servable path named when it was made servable.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
  };

  // One client connection, from its accept to its close. libsoup holds it while it reads a
  // request and writes the answer; between two requests of a kept-alive connection the server
  // holds it alone and watches for the next request or the client's close.
  struct Connection {
    LocalFileServerState* server = nullptr;
    // Held through a toggle reference, which tells when libsoup has let go of it.
    GSocketConnection* stream = nullptr;
    GSocketAddress* local = nullptr;
    GSocketAddress* remote = nullptr;
    bool lent = false;
    // Taken back from libsoup after an answer, for the client's next request.
    bool kept = false;
    GSource* returned = nullptr;
    GSource* idle_watch = nullptr;
  };

  // Set before start_local_file_server returns and never changed: any thread may read them.
  guint port = 0;
  std::string prefix;
  std::size_t max_connections = 0;

  std::thread thread;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;

  // Used on the server's thread only.
  SoupServer* server = nullptr;
  GSocket* listener = nullptr;
  GSource* accepting = nullptr;
  GSource* retry = nullptr;
  std::set<Connection*> connections;
  // The connection being handed to libsoup, whose first request starts meanwhile.
  Connection* lending = nullptr;

  std::mutex mutex;
  // Each servable path, with the file it named then, or none when it named no file.
  std::map<std::string, std::optional<FileIdentity>, std::less<>> servable;
};

namespace {

using Connection = LocalFileServerState::Connection;
using FileIdentity = LocalFileServerState::FileIdentity;

constexpr std::size_t kPrefixBytes = 16;
constexpr std::size_t kChunkBytes = 128 * 1024;
// Far more than the media player opens, and a small share of the descriptors the process may
// hold, so that a flood of connections leaves the rest of the program its own.
constexpr std::size_t kMostConnections = 256;
constexpr std::size_t kLeastConnections = 16;
// How long accepting waits after the system refused a new descriptor.
constexpr guint kAcceptRetryMs = 100;
constexpr char kConnectionKey[] = "orlin-connection";
constexpr char kKeepAliveKey[] = "orlin-keep-alive";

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

void drop_source(GSource*& source) {
  if (source != nullptr) {
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
  }
}

// ---- Connections ----

void resume_accepting(LocalFileServerState& state);
void lend(Connection& connection);
void on_toggle(gpointer data, GObject*, gboolean last_reference);

void release(Connection* connection) {
  LocalFileServerState& state = *connection->server;
  drop_source(connection->returned);
  drop_source(connection->idle_watch);
  g_io_stream_close(G_IO_STREAM(connection->stream), nullptr, nullptr);
  g_clear_object(&connection->local);
  g_clear_object(&connection->remote);
  state.connections.erase(connection);
  g_object_remove_toggle_ref(G_OBJECT(connection->stream), on_toggle, connection);
  delete connection;
  resume_accepting(state);
}

// Between two requests libsoup does not notice a client that closes its connection, and would
// keep the descriptor for the rest of the run; so the server watches it itself.
gboolean on_idle_connection(GSocket* socket, GIOCondition, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  char byte;
  ssize_t peeked = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return G_SOURCE_CONTINUE;
  }
  if (peeked > 0) {
    // The next request: this source ends with this call, and libsoup reads it.
    g_source_unref(connection->idle_watch);
    connection->idle_watch = nullptr;
    lend(*connection);
  } else {
    release(connection);
  }
  return G_SOURCE_REMOVE;
}

void keep_for_next_request(Connection& connection) {
  GSocket* socket = g_socket_connection_get_socket(connection.stream);
  connection.idle_watch = g_socket_create_source(
      socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  g_source_set_callback(connection.idle_watch, G_SOURCE_FUNC(on_idle_connection), &connection,
                        nullptr);
  g_source_attach(connection.idle_watch, connection.server->context);
}

gboolean on_returned(gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  g_source_unref(connection->returned);
  connection->returned = nullptr;
  if (connection->kept && !g_io_stream_is_closed(G_IO_STREAM(connection->stream))) {
    connection->kept = false;
    keep_for_next_request(*connection);
  } else {
    release(connection);
  }
  return G_SOURCE_REMOVE;
}

// Called as libsoup takes its first reference and as it drops its last: then the connection is
// the server's alone again. Handled from the main context, outside libsoup's own unref.
void on_toggle(gpointer data, GObject*, gboolean last_reference) {
  auto* connection = static_cast<Connection*>(data);
  if (!last_reference || !connection->lent || connection->returned != nullptr) {
    return;
  }
  connection->lent = false;
  connection->returned = g_idle_source_new();
  g_source_set_callback(connection->returned, on_returned, connection, nullptr);
  g_source_attach(connection->returned, connection->server->context);
}

void lend(Connection& connection) {
  LocalFileServerState& state = *connection.server;
  connection.lent = true;
  state.lending = &connection;
  GError* error = nullptr;
  gboolean accepted = soup_server_accept_iostream(state.server, G_IO_STREAM(connection.stream),
                                                  connection.local, connection.remote, &error);
  state.lending = nullptr;
  if (!accepted) {
    g_error_free(error);
    connection.lent = false;
    release(&connection);
  }
}

void adopt(LocalFileServerState& state, int descriptor) {
  GSocket* socket = g_socket_new_from_fd(descriptor, nullptr);
  if (socket == nullptr) {
    close(descriptor);
    return;
  }
  // A range answer is written as its head and then its body; without this the body of a small
  // one would wait for the client's delayed acknowledgement of the head.
  g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
  auto* connection = new Connection;
  connection->server = &state;
  connection->stream = g_socket_connection_factory_create_connection(socket);
  connection->local = g_socket_get_local_address(socket, nullptr);
  connection->remote = g_socket_get_remote_address(socket, nullptr);
  g_object_unref(socket);
  g_object_add_toggle_ref(G_OBJECT(connection->stream), on_toggle, connection);
  g_object_unref(connection->stream);
  state.connections.insert(connection);
  if (connection->local == nullptr || connection->remote == nullptr) {
    release(connection);
    return;
  }
  lend(*connection);
}

// ---- Accepting ----

void pause_accepting(LocalFileServerState& state) {
  drop_source(state.accepting);
}

gboolean on_retry(gpointer data) {
  auto& state = *static_cast<LocalFileServerState*>(data);
  g_source_unref(state.retry);
  state.retry = nullptr;
  resume_accepting(state);
  return G_SOURCE_REMOVE;
}

// Accepts every connection waiting, up to the cap. libsoup's own listener stops for good at the
// first failed accept, so the server accepts for itself: when the system has no descriptor to
// give, it waits a little and tries again, and at the cap it waits for a connection to close.
gboolean on_listener_ready(GSocket*, GIOCondition, gpointer data) {
  auto& state = *static_cast<LocalFileServerState*>(data);
  while (state.connections.size() < state.max_connections) {
    int descriptor =
        accept4(g_socket_get_fd(state.listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (descriptor >= 0) {
      adopt(state, descriptor);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return G_SOURCE_CONTINUE;
    }
    switch (errno) {
      // The client's side of a connection that failed already; the next one may be fine.
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case ENETUNREACH:
        continue;
      default:
        pause_accepting(state);
        state.retry = g_timeout_source_new(kAcceptRetryMs);
        g_source_set_callback(state.retry, on_retry, &state, nullptr);
        g_source_attach(state.retry, state.context);
        return G_SOURCE_REMOVE;
    }
  }
  pause_accepting(state);
  return G_SOURCE_REMOVE;
}

void resume_accepting(LocalFileServerState& state) {
  if (state.accepting != nullptr || state.retry != nullptr || state.listener == nullptr ||
      state.connections.size() >= state.max_connections) {
    return;
  }
  state.accepting = g_socket_create_source(state.listener, G_IO_IN, nullptr);
  g_source_set_callback(state.accepting, G_SOURCE_FUNC(on_listener_ready), &state, nullptr);
  g_source_attach(state.accepting, state.context);
}

// ---- Answers ----

void answer_status(SoupServerMessage* message, guint status) {
  soup_server_message_set_status(message, status, nullptr);
}

// Ends a response that can no longer be completed (the file shrank or cannot be read), so the
// client sees a short body instead of waiting for bytes that never come. The connection is taken
// from libsoup outside its own signal handler.
void abandon_response(SoupServerMessage* message) {
  g_object_set_data(G_OBJECT(message), kKeepAliveKey, nullptr);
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
  std::optional<std::optional<FileIdentity>> picked;
  if (path) {
    std::lock_guard lock(state.mutex);
    if (auto found = state.servable.find(*path); found != state.servable.end()) {
      picked = found->second;
    }
  }
  if (!picked) {
    answer_status(message, SOUP_STATUS_FORBIDDEN);
    return;
  }

  // Non-blocking, so that a path that names a FIFO cannot stall the server in open. The file
  // opened must be the one picked: a path replaced since, by a link or another file, is not.
  auto stream = std::make_unique<FileStream>();
  stream->file = FileDescriptor(
      open(std::string(*path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status;
  if (!*picked || !stream->file.is_open() || fstat(stream->file.get(), &status) != 0 ||
      !S_ISREG(status.st_mode) || FileIdentity{status.st_dev, status.st_ino} != **picked) {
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
  SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(message);
  if (soup_server_message_get_http_version(message) == SOUP_HTTP_1_1 &&
      !soup_message_headers_header_contains(request_headers, "Connection", "close")) {
    g_object_set_data(G_OBJECT(message), kKeepAliveKey, GINT_TO_POINTER(1));
  }
  answer_request(*static_cast<LocalFileServerState*>(data), message);
}

// Once the answer is written, a connection the client keeps alive is taken back from libsoup,
// which keeps connections of its own listeners only, and is watched for the next request.
void on_wrote_body(SoupServerMessage* message, gpointer) {
  auto* connection = static_cast<Connection*>(g_object_get_data(G_OBJECT(message), kConnectionKey));
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  if (connection == nullptr || g_object_get_data(G_OBJECT(message), kKeepAliveKey) == nullptr ||
      soup_message_headers_header_contains(headers, "Connection", "close")) {
    return;
  }
  // A request that the client sent before this answer was written, in the same packet, is lost
  // with libsoup's buffer; browsers send the next request only after the answer.
  connection->kept = true;
  if (GIOStream* wrapper = soup_server_message_steal_connection(message)) {
    g_object_unref(wrapper);
  } else {
    connection->kept = false;
  }
}

// A request body is never wanted: it is dropped as it arrives instead of being gathered into
// memory before the answer, whatever its size.
void on_request_started(SoupServer*, SoupServerMessage* message, gpointer data) {
  auto& state = *static_cast<LocalFileServerState*>(data);
  soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
  if (state.lending != nullptr) {
    g_object_set_data(G_OBJECT(message), kConnectionKey, state.lending);
  }
  g_signal_connect(message, "wrote-body", G_CALLBACK(on_wrote_body), nullptr);
}

// ---- The server's thread ----

Result<void> listen_on_loopback(LocalFileServerState& state) {
  state.server = soup_server_new("server-header", nullptr, nullptr);
  g_signal_connect(state.server, "request-started", G_CALLBACK(on_request_started), &state);
  g_signal_connect(state.server, "request-read", G_CALLBACK(on_request_read), &state);

  GError* error = nullptr;
  state.listener =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  if (state.listener != nullptr) {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    // GLib's backlog of 10 drops the connections of a burst until the clients try again, a
    // second later; while the server is at its cap, the waiting ones wait here too.
    g_socket_set_listen_backlog(state.listener, SOMAXCONN);
    if (g_socket_bind(state.listener, address, FALSE, &error) &&
        g_socket_listen(state.listener, &error)) {
      g_socket_set_blocking(state.listener, FALSE);
      if (GSocketAddress* bound = g_socket_get_local_address(state.listener, &error)) {
        state.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);
      }
    }
    g_object_unref(address);
  }
  if (error != nullptr) {
    Failure failure{std::string("listen on 127.0.0.1: ") + error->message};
    g_error_free(error);
    return failure;
  }
  resume_accepting(state);
  return {};
}

void stop_serving(LocalFileServerState& state) {
  pause_accepting(state);
  drop_source(state.retry);
  if (state.server != nullptr) {
    soup_server_disconnect(state.server);
    g_clear_object(&state.server);
  }
  g_clear_object(&state.listener);
  while (!state.connections.empty()) {
    release(*state.connections.begin());
  }
}

void run_server(LocalFileServerState& state, std::promise<Result<void>> started) {
  state.context = g_main_context_new();
  // Before the server exists, so that every source it and libsoup make attach to this context.
  g_main_context_push_thread_default(state.context);
  state.loop = g_main_loop_new(state.context, FALSE);
  Result<void> listening = listen_on_loopback(state);
  bool serving = listening.ok();
  started.set_value(std::move(listening));
  if (serving) {
    g_main_loop_run(state.loop);
  }
  stop_serving(state);
  g_main_loop_unref(state.loop);
  g_main_context_pop_thread_default(state.context);
  g_main_context_unref(state.context);
}

}  // namespace

void LocalFileServerStateDeleter::operator()(LocalFileServerState* state) const {
  if (state->thread.joinable()) {
    // Through the context, so that a quit sent before the loop has begun to run still ends it.
    g_main_context_invoke(
        state->context,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        state->loop);
    state->thread.join();
  }
  delete state;
}

Result<LocalFileServer> start_local_file_server() {
  Result<std::string> prefix = random_prefix();
  if (!prefix) {
    return Failure{prefix.error()};
  }
  LocalFileServer owner{
      std::unique_ptr<LocalFileServerState, LocalFileServerStateDeleter>(new LocalFileServerState)};
  LocalFileServerState& state = *owner.state;
  state.prefix = std::move(prefix.value());
  state.max_connections = std::clamp<std::size_t>(static_cast<std::size_t>(descriptor_limit() / 4),
                                                  kLeastConnections, kMostConnections);
  std::promise<Result<void>> started;
  std::future<Result<void>> listening = started.get_future();
  state.thread = std::thread(
      [&state, started = std::move(started)]() mutable { run_server(state, std::move(started)); });
  Result<void> ready = listening.get();
  if (!ready) {
    state.thread.join();
    return Failure{ready.error()};
  }
  return owner;
}

std::string local_file_origin(const LocalFileServer& server) {
  return "http://127.0.0.1:" + std::to_string(server.state->port);
}

std::string local_file_base(const LocalFileServer& server) {
  return local_file_origin(server) + "/" + server.state->prefix + "/";
}

void make_file_servable(LocalFileServer& server, std::string path) {
  // The file the path names now, links followed, as the server will open it.
  std::optional<FileIdentity> identity;
  struct stat status;
  if (path.find('\0') == std::string::npos && stat(path.c_str(), &status) == 0) {
    identity = FileIdentity{status.st_dev, status.st_ino};
  }
  std::lock_guard lock(server.state->mutex);
  server.state->servable.insert_or_assign(std::move(path), identity);
}
