#pragma once

// The content rule list that limits the web view's file: loads to the files picked or dropped,
// kept in force in every window's web view. Each list is compiled anew by WebKit, off the main
// thread, and swapped in when it is ready; whoever hands the page a new path waits until a list
// that admits it is in force. The lists stay in the windows' content managers, so a page loaded
// again after its process ended has them too. Main thread only.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct LocalFileFilter {
  WebKitUserContentFilterStore* store = nullptr;
  // Every path admitted since start, in the order admitted.
  std::vector<std::string> admitted;
  // One per window, each holding a reference; they live as long as the shell.
  std::vector<WebKitUserContentManager*> managers;
  // Owned; null until the first list is in force.
  WebKitUserContentFilter* in_force = nullptr;
  // Each list is a generation: the newest asked for, the newest whose compiling has ended and
  // the one in force, so that a list that comes late never replaces a newer one.
  std::uint64_t asked = 0;
  std::uint64_t ended = 0;
  std::uint64_t installed = 0;
  struct Waiting {
    std::uint64_t generation;
    std::function<void()> then;
  };
  std::vector<Waiting> waiting;
  // Called if the first list, which admits nothing, cannot be compiled: without it no page may
  // load.
  std::function<void(std::string)> first_list_failed;
};

// Compiles the first list, which refuses every file: load, into a store in the folder.
void start_local_file_filter(LocalFileFilter& filter, const std::string& store_folder,
                             std::function<void(std::string)> first_list_failed);

// Keeps the lists in force in this content manager too, from now on.
void filter_local_files(LocalFileFilter& filter, WebKitUserContentManager* manager);

// Runs `then` once the first list is in force; at once if it is.
void after_first_local_file_list(LocalFileFilter& filter, std::function<void()> then);

// Admits the paths from now on and runs `then` once a list that admits them is in force (or has
// failed to compile, leaving them refused); at once if they are admitted already. A path whose
// file names other media (names_other_media.hpp), or cannot be read, is not admitted, and is no
// longer admitted if it was before.
void admit_local_files(LocalFileFilter& filter, std::span<const std::string> paths,
                       std::function<void()> then);
