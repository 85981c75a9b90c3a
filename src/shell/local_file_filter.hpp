#pragma once

// The content rule list that limits the web view's file: loads to the files picked or dropped,
// kept in force in every window's web view. Each list is compiled anew by WebKit, off the main
// thread, into the store's folder, and swapped in when it is ready; whoever hands the page a new
// path waits until a list that admits it is in force or has failed. A path counts as admitted
// only once a list that holds it is in force, so a failed list is made again at the next pick.
// The lists stay in the windows' content managers, so a page loaded again after its process ended
// has them too. Main thread only.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct LocalFileFilter {
  WebKitUserContentFilterStore* store = nullptr;
  // One per window, each holding a reference; they live as long as the shell.
  std::vector<WebKitUserContentManager*> managers;
  // Owned; null until the first list is in force. `admitted` is what it admits, in the order the
  // paths were picked.
  WebKitUserContentFilter* in_force = nullptr;
  std::vector<std::string> admitted;
  // Every list asked for gets the next generation. The one in force is never replaced by an older
  // one that finishes late.
  std::uint64_t newest_generation = 0;
  std::uint64_t in_force_generation = 0;
  // The lists still compiling, oldest first, each with the paths it admits; every one holds the
  // paths of those before it.
  struct Compiling {
    std::uint64_t generation;
    std::vector<std::string> paths;
  };
  std::vector<Compiling> compiling;
  // Run once the list of their generation has ended or a newer one is in force.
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

// Asks for a list that admits the paths too, and runs `then` once it is in force, or has failed
// to compile (a line on standard error says why, and the paths stay refused until a later list
// holds them); at once if they are admitted already. A path whose file names other media
// (names_other_media.hpp), or cannot be read, is not admitted, and is no longer admitted if it was
// before.
void admit_local_files(LocalFileFilter& filter, std::span<const std::string> paths,
                       std::function<void()> then);

// For the end of the program, once no page is left to answer: drops what waits and returns once
// no list is being compiled, so that nothing is written into the store's folder after.
void finish_local_file_filter(LocalFileFilter& filter);
