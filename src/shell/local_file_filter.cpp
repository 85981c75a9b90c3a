#include "local_file_filter.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "local_file_rules.hpp"
#include "names_other_media.hpp"

namespace {

constexpr char kListIdentifier[] = "local-files";

struct Compiling {
  LocalFileFilter* filter;
  std::uint64_t generation;
};

void install(LocalFileFilter& filter, WebKitUserContentFilter* list) {
  for (auto* manager : filter.managers) {
    // A list of the same identifier takes the place of the one before.
    webkit_user_content_manager_add_filter(manager, list);
  }
  if (filter.in_force != nullptr) {
    webkit_user_content_filter_unref(filter.in_force);
  }
  filter.in_force = list;
}

void release_waiting(LocalFileFilter& filter) {
  std::vector<LocalFileFilter::Waiting> ready;
  std::erase_if(filter.waiting, [&](LocalFileFilter::Waiting& waiting) {
    if (waiting.generation > filter.ended) {
      return false;
    }
    ready.push_back(std::move(waiting));
    return true;
  });
  for (auto& waiting : ready) {
    waiting.then();
  }
}

void on_compiled(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Compiling> compiling(static_cast<Compiling*>(data));
  LocalFileFilter& filter = *compiling->filter;
  GError* error = nullptr;
  WebKitUserContentFilter* list = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (list == nullptr) {
    std::string description = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    if (filter.installed == 0 && compiling->generation == 1) {
      filter.first_list_failed("cannot compile the preview's file rules: " + description);
      return;
    }
  } else if (compiling->generation > filter.installed) {
    install(filter, list);
    filter.installed = compiling->generation;
  } else {
    webkit_user_content_filter_unref(list);
  }
  filter.ended = std::max(filter.ended, compiling->generation);
  release_waiting(filter);
}

void compile(LocalFileFilter& filter) {
  std::string rules = local_file_rules(filter.admitted);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(filter.store, kListIdentifier, source, nullptr, on_compiled,
                                        new Compiling{&filter, ++filter.asked});
  g_bytes_unref(source);
}

void after_generation(LocalFileFilter& filter, std::uint64_t generation,
                      std::function<void()> then) {
  if (filter.ended >= generation) {
    then();
    return;
  }
  filter.waiting.push_back({generation, std::move(then)});
}

}  // namespace

void start_local_file_filter(LocalFileFilter& filter, const std::string& store_folder,
                             std::function<void(std::string)> first_list_failed) {
  filter.store = webkit_user_content_filter_store_new(store_folder.c_str());
  filter.first_list_failed = std::move(first_list_failed);
  compile(filter);
}

void filter_local_files(LocalFileFilter& filter, WebKitUserContentManager* manager) {
  filter.managers.push_back(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager)));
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
  std::size_t had = filter.admitted.size();
  for (const auto& path : paths) {
    auto names_other = file_names_other_media(path);
    if (names_other && !names_other.value()) {
      plain.push_back(path);
    } else {
      std::erase(filter.admitted, path);
    }
  }
  if (filter.admitted.size() != had) {
    compile(filter);
  }
  paths = plain;
  bool added = false;
  for (const auto& path : paths) {
    if (std::find(filter.admitted.begin(), filter.admitted.end(), path) == filter.admitted.end()) {
      filter.admitted.push_back(path);
      added = true;
    }
  }
  if (added) {
    compile(filter);
  }
  // A path admitted already is in the newest list asked for, which may still be compiling.
  after_generation(filter, filter.asked, std::move(then));
}
