#pragma once

// The loopback HTTP server from which the web view plays the files that the user picked in a
// dialog or dropped on the window; WebKitGTK's media player plays no custom URI scheme. It
// listens on 127.0.0.1 only, on a port chosen at start, under a path prefix of 128 random bits
// that only the page learns, and serves exactly the files made servable, until it is destroyed.
//
// It runs on a thread of its own with its own GLib main context, so that streaming a file never
// delays the window's main loop. The owner may be destroyed on any thread but the server's;
// every function below may be called from any thread.

#include <memory>
#include <string>

#include "result.hpp"

struct LocalFileServerState;
struct LocalFileServerStateDeleter {
  void operator()(LocalFileServerState* state) const;
};

// Move-only owner of the server and its thread; destroying it stops the thread.
struct LocalFileServer {
  std::unique_ptr<LocalFileServerState, LocalFileServerStateDeleter> state;
};

// Starts the thread and answers once the server listens, so that its address is known.
Result<LocalFileServer> start_local_file_server();

// "http://127.0.0.1:PORT", the origin that the page's media-src must admit.
std::string local_file_origin(const LocalFileServer& server);

// "http://127.0.0.1:PORT/PREFIX/", to which the page appends a path encoded as
// encodeURIComponent encodes it.
std::string local_file_base(const LocalFileServer& server);

// From now on a request whose decoded path after the prefix is exactly this path is served, for
// as long as the path names the file that it names now (the same device and inode); a path that
// names no file now is answered 404. Making a path servable again takes the file it names then.
void make_file_servable(LocalFileServer& server, std::string path);
