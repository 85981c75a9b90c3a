/*
 * Keeps a WebKit content rule list for file: loads in force in every registered content manager.
 * compile renders the paths as rules, gives them the next generation, records them in `compiling`
 * and saves them to the store asynchronously. on_compiled removes that record, puts the list in
 * force unless a newer one already is, and then release_waiting runs each waiter whose generation
 * has ended. admit_local_files decides whether a new list is needed and builds it from the newest
 * set asked for. start_local_file_filter must run first, since compile uses the store it makes.
 */
#include "local_file_filter.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "local_file_rules.hpp"
#include "names_other_media.hpp"

namespace {

constexpr char kListIdentifier[] = "local-files";
constexpr char kCompileFailure[] = "cannot compile the preview's file rules: ";

// Carried through the asynchronous save and freed by on_compiled.
struct CompileCall {
  LocalFileFilter* filter;
  std::uint64_t generation;
};

bool contains(const std::vector<std::string>& list, const std::string& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

bool holds_all(const std::vector<std::string>& list, const std::vector<std::string>& paths) {
  return std::all_of(paths.begin(), paths.end(),
                     [&](const std::string& path) { return contains(list, path); });
}

bool holds_none(const std::vector<std::string>& list, const std::vector<std::string>& paths) {
  return std::none_of(paths.begin(), paths.end(),
                      [&](const std::string& path) { return contains(list, path); });
}

void put_in_force(LocalFileFilter& filter, LocalFileFilter::Compiling compiled,
                  WebKitUserContentFilter* list) {
  // A list that finishes after a newer one is in force is dropped; for example, with generation 3
  // in force, a late generation 2 is only unreferenced.
  if (compiled.generation < filter.in_force_generation) {
    webkit_user_content_filter_unref(list);
    return;
  }
  for (auto* manager : filter.managers) {
    // A list of the same identifier takes the place of the one before.
    webkit_user_content_manager_add_filter(manager, list);
  }
  if (filter.in_force != nullptr) {
    webkit_user_content_filter_unref(filter.in_force);
  }
  filter.in_force = list;
  filter.in_force_generation = compiled.generation;
  filter.admitted = std::move(compiled.paths);
}

void report_compile_failure(const std::string& description) {
  // One write, so that the line does not interleave with the watches' lines.
  std::string line = kCompileFailure + description + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

auto compiling_of(LocalFileFilter& filter, std::uint64_t generation) {
  return std::find_if(filter.compiling.begin(), filter.compiling.end(),
                      [&](const auto& compiling) { return compiling.generation == generation; });
}

bool still_compiling(LocalFileFilter& filter, std::uint64_t generation) {
  return compiling_of(filter, generation) != filter.compiling.end();
}

// A waiter stays only while its generation is newer than the one in force and still compiling, so
// it is released once its own list ended, in force or failed, or a newer one took force. The
// callbacks run after erase_if has finished, so a `then` that asks for more paths does not change
// `waiting` during the erase.
void release_waiting(LocalFileFilter& filter) {
  std::vector<LocalFileFilter::Waiting> ready;
  std::erase_if(filter.waiting, [&](LocalFileFilter::Waiting& waiting) {
    if (waiting.generation > filter.in_force_generation &&
        still_compiling(filter, waiting.generation)) {
      return false;
    }
    ready.push_back(std::move(waiting));
    return true;
  });
  for (auto& waiting : ready) {
    waiting.then();
  }
}

// Requires the generation to be in `compiling`; compile pushes each generation once and
// on_compiled takes it once.
LocalFileFilter::Compiling take_compiling(LocalFileFilter& filter, std::uint64_t generation) {
  auto found = compiling_of(filter, generation);
  LocalFileFilter::Compiling compiled = std::move(*found);
  filter.compiling.erase(found);
  return compiled;
}

void on_compiled(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CompileCall> call(static_cast<CompileCall*>(data));
  LocalFileFilter& filter = *call->filter;
  GError* error = nullptr;
  WebKitUserContentFilter* list = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  LocalFileFilter::Compiling compiled = take_compiling(filter, call->generation);
  if (list != nullptr) {
    put_in_force(filter, std::move(compiled), list);
  } else {
    std::string description = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    // Generation 1 is always the empty list from start_local_file_filter.
    if (compiled.generation == 1) {
      // Start-up ends: no page may load, so nothing that waits is run.
      filter.first_list_failed(kCompileFailure + description);
      return;
    }
    report_compile_failure(description);
  }
  release_waiting(filter);
}

std::uint64_t compile(LocalFileFilter& filter, std::vector<std::string> paths) {
  std::string rules = local_file_rules(paths);
  // Generations start at 1, so 0 never names a list.
  std::uint64_t generation = ++filter.newest_generation;
  filter.compiling.push_back({generation, std::move(paths)});
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(filter.store, kListIdentifier, source, nullptr, on_compiled,
                                        new CompileCall{&filter, generation});
  g_bytes_unref(source);
  return generation;
}

void after_generation(LocalFileFilter& filter, std::uint64_t generation,
                      std::function<void()> then) {
  filter.waiting.push_back({generation, std::move(then)});
  release_waiting(filter);
}

}  // namespace

void start_local_file_filter(LocalFileFilter& filter, const std::string& store_folder,
                             std::function<void(std::string)> first_list_failed) {
  filter.store = webkit_user_content_filter_store_new(store_folder.c_str());
  filter.first_list_failed = std::move(first_list_failed);
  // The empty list blocks every file: load and becomes generation 1.
  compile(filter, {});
}

void filter_local_files(LocalFileFilter& filter, WebKitUserContentManager* manager) {
  // The reference taken here is kept for the filter's whole life.
  filter.managers.push_back(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager)));
  // A manager added before the first list is ready receives it later, in put_in_force.
  if (filter.in_force != nullptr) {
    webkit_user_content_manager_add_filter(manager, filter.in_force);
  }
}

void after_first_local_file_list(LocalFileFilter& filter, std::function<void()> then) {
  after_generation(filter, 1, std::move(then));
}

void admit_local_files(LocalFileFilter& filter, std::span<const std::string> paths,
                       std::function<void()> then) {
  // A file that would make the player read another file is left out, also one admitted before
  // that names other media now, so that its preview fails as for any file the web view cannot
  // play; so is one that cannot be read, which the player could not read either.
  std::vector<std::string> plain;
  std::vector<std::string> refused;
  for (const auto& path : paths) {
    auto names_other = file_names_other_media(path);
    (names_other && !names_other.value() ? plain : refused).push_back(path);
  }
  // Nothing to do when a list is in force that already admits every plain path and none of the
  // refused ones.
  if (filter.in_force != nullptr && holds_all(filter.admitted, plain) &&
      holds_none(filter.admitted, refused)) {
    then();
    return;
  }
  // The newest list asked for holds every path admitted or on its way; a path that it lacks, one
  // that a failed list held, or one to refuse now needs a new list.
  const auto& newest = filter.compiling.empty() ? filter.admitted : filter.compiling.back().paths;
  std::vector<std::string> next;
  for (const auto& path : newest) {
    if (!contains(refused, path)) {
      next.push_back(path);
    }
  }
  for (const auto& path : plain) {
    if (!contains(next, path)) {
      next.push_back(path);
    }
  }
  // With nothing compiling, generation 0 forces a new list. If next equals the newest list asked
  // for, the caller waits on that list instead; for example, admitting b while {a, b} compiles.
  std::uint64_t generation = filter.compiling.empty() ? 0 : filter.compiling.back().generation;
  if (generation == 0 || next != newest) {
    generation = compile(filter, std::move(next));
  }
  after_generation(filter, generation, std::move(then));
}

// Runs the default main context until every save has reported through on_compiled. The waiters are
// cleared first, so none of them runs.
void finish_local_file_filter(LocalFileFilter& filter) {
  filter.waiting.clear();
  while (!filter.compiling.empty()) {
    g_main_context_iteration(nullptr, TRUE);
  }
}
