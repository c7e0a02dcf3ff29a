/*
 * Maps each BaseDirectory to a folder on Linux, mostly through GLib's XDG lookups, and finds this
 * program's path from /proc/self/exe. Per-application folders are a base folder with identifier
 * appended, and a missing base makes the whole answer empty.
 */
#include "platform/known_folders.hpp"

#include <glib.h>
#include <unistd.h>

#include <filesystem>

namespace qb::platform {

namespace {
std::optional<std::string> from(const char* path) {
  // Null or empty becomes no folder. Trailing slashes are cut but a lone "/" stays, so "/home/u//"
  // gives "/home/u".
  if (!path || !*path) return std::nullopt;
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::string> special(GUserDirectory which) { return from(g_get_user_special_dir(which)); }

std::optional<std::string> joined(std::optional<std::string> base, std::string_view leaf) {
  if (!base) return std::nullopt;
  // identifier is appended as given; an empty one gives a path that ends in "/".
  return *base + "/" + std::string(leaf);
}
}  // namespace

std::optional<std::string> executable_path() {
  std::error_code error;
  // The link names the running executable's full path; when it cannot be read there is no path.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path.string();
}

std::optional<std::string> known_folder(BaseDirectory which, std::string_view identifier) {
  switch (which) {
    case BaseDirectory::audio: return special(G_USER_DIRECTORY_MUSIC);
    case BaseDirectory::cache: return from(g_get_user_cache_dir());
    case BaseDirectory::config: return from(g_get_user_config_dir());
    case BaseDirectory::data:
    // data and local_data give one folder, as do app_data and app_local_data.
    case BaseDirectory::local_data: return from(g_get_user_data_dir());
    case BaseDirectory::document: return special(G_USER_DIRECTORY_DOCUMENTS);
    case BaseDirectory::download: return special(G_USER_DIRECTORY_DOWNLOAD);
    case BaseDirectory::picture: return special(G_USER_DIRECTORY_PICTURES);
    case BaseDirectory::public_dir: return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case BaseDirectory::video: return special(G_USER_DIRECTORY_VIDEOS);
    case BaseDirectory::resource: {
      auto exe = executable_path();
      if (!exe) return std::nullopt;
      // resource is the folder that holds the executable.
      return std::filesystem::path(*exe).parent_path().string();
    }
    case BaseDirectory::temp: return from(g_get_tmp_dir());
    case BaseDirectory::app_config: return joined(from(g_get_user_config_dir()), identifier);
    case BaseDirectory::app_data:
    case BaseDirectory::app_local_data: return joined(from(g_get_user_data_dir()), identifier);
    case BaseDirectory::app_cache: return joined(from(g_get_user_cache_dir()), identifier);
    case BaseDirectory::app_log: return joined(joined(from(g_get_user_data_dir()), identifier), "logs");
    case BaseDirectory::desktop: return special(G_USER_DIRECTORY_DESKTOP);
    // Not an XDG lookup: this is always .local/bin under the home folder.
    case BaseDirectory::executable: return joined(from(g_get_home_dir()), ".local/bin");
    case BaseDirectory::font: return joined(from(g_get_user_data_dir()), "fonts");
    case BaseDirectory::home: return from(g_get_home_dir());
    case BaseDirectory::runtime: return from(g_get_user_runtime_dir());
    case BaseDirectory::template_dir: return special(G_USER_DIRECTORY_TEMPLATES);
  }
  // Reached only for a value outside the cases above.
  return std::nullopt;
}

}  // namespace qb::platform
