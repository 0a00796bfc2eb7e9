#include "system_monitor/autostart.hpp"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "common/text.hpp"

namespace velto::sysmon {

namespace {

std::string account_name() {
  passwd pw{};
  passwd* result = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &result) == 0 && result)
    return utf8_lossy(result->pw_name);
  return std::to_string(::getuid());
}

std::string key_text(GKeyFile* file, const char* key) {
  gchar* value = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
  if (!value) return {};
  std::string out = utf8_lossy(value);
  g_free(value);
  return out;
}

}  // namespace

std::vector<AutostartFolder> autostart_folders() {
  std::vector<AutostartFolder> out;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string user_dir;
  if (config && config[0] == '/') {
    user_dir = config;
  } else if (home && home[0]) {
    user_dir = std::string(home) + "/.config";
  }
  if (!user_dir.empty()) out.push_back({user_dir + "/autostart", account_name()});
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string list = dirs && dirs[0] ? dirs : "/etc/xdg";
  size_t start = 0;
  while (start <= list.size()) {
    size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    const std::string dir = list.substr(start, colon - start);
    if (!dir.empty() && dir[0] == '/') out.push_back({dir + "/autostart", "All Users"});
    start = colon + 1;
  }
  return out;
}

std::vector<Json> startup_entries(const std::vector<AutostartFolder>& folders) {
  std::vector<Json> out;
  std::set<std::string> decided;  // file names settled by an earlier folder
  for (const auto& folder : folders) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.path, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      const std::string id = path.filename().string();
      if (!decided.insert(id).second) continue;
      GKeyFile* file = g_key_file_new();
      const bool loaded = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr);
      const bool hidden =
          loaded && g_key_file_get_boolean(file, "Desktop Entry", "Hidden", nullptr);
      std::string name = loaded ? key_text(file, "Name") : std::string();
      std::string command = loaded ? key_text(file, "Exec") : std::string();
      g_key_file_free(file);
      if (!loaded || hidden || command.empty()) continue;
      if (name.empty()) name = utf8_lossy(path.stem().string());
      out.push_back(Json{{"Name", name},
                         {"Command", command},
                         {"Location", utf8_lossy(folder.path)},
                         {"User", folder.user}});
    }
  }
  return out;
}

}  // namespace velto::sysmon
