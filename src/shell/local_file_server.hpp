#pragma once

// The loopback HTTP server from which the web view plays the files that the user picked in a
// dialog or dropped on the window; WebKitGTK's media player plays no custom URI scheme. It
// listens on 127.0.0.1 only, on a port chosen at start, under a path prefix of 128 random bits
// that only the page learns, and serves exactly the files made servable, until it is destroyed.
//
// It runs on the GLib main context that is the thread default of the thread that starts it, and
// must be destroyed on that thread; make_file_servable may be called from any thread.

#include <memory>
#include <string>
#include <string_view>

#include "result.hpp"

struct LocalFileServerState;
struct LocalFileServerStateDeleter {
  void operator()(LocalFileServerState* state) const;
};

// Move-only owner of the listening server.
struct LocalFileServer {
  std::unique_ptr<LocalFileServerState, LocalFileServerStateDeleter> state;
};

Result<LocalFileServer> start_local_file_server();

// "http://127.0.0.1:PORT", the origin that the page's media-src must admit.
std::string local_file_origin(const LocalFileServer& server);

// "http://127.0.0.1:PORT/PREFIX/", to which the page appends a path encoded as
// encodeURIComponent encodes it.
std::string local_file_base(const LocalFileServer& server);

// The address of one file: the base and the path, encoded.
std::string local_file_address(const LocalFileServer& server, std::string_view path);

// From now on a request whose decoded path after the prefix is exactly this path is served.
void make_file_servable(LocalFileServer& server, std::string path);

// Percent-encodes every byte but the letters, digits and - _ . ! ~ * ' ( ), as the page's
// encodeURIComponent does with the path's UTF-8 bytes.
std::string encode_uri_component(std::string_view text);
