#include "halvek/programs.hpp"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <system_error>

#include "common/text.hpp"
#include "halvek/download.hpp"
#include "platform/io_error.hpp"
#include "platform/private_folder.hpp"
#include "platform/process.hpp"

namespace velto::halvek {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotOurs = "not a Velto program";

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::string unicode_lower(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(valid.c_str(), -1), g_free);
  return lower ? std::string(lower.get()) : valid;
}

std::string gstring(gchar* value) {
  std::string out = value ? utf8_lossy(value) : std::string();
  g_free(value);
  return out;
}

std::vector<fs::path> data_folders() {
  std::vector<fs::path> out;
  const char* home_data = std::getenv("XDG_DATA_HOME");
  if (home_data && *home_data) out.emplace_back(home_data);
  else if (const char* home = std::getenv("HOME"); home && *home)
    out.push_back(fs::path(home) / ".local/share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const size_t cut = list.find(':');
    if (std::string_view item = list.substr(0, cut); !item.empty()) out.emplace_back(item);
    if (cut == std::string_view::npos) break;
    list.remove_prefix(cut + 1);
  }
  return out;
}

// The folder of the entry's program, or "".
std::string program_folder(GAppInfo* info) {
  const char* exec = g_app_info_get_executable(info);
  if (!exec || !*exec) return {};
  std::string found = exec[0] == '/' ? std::string(exec) : gstring(g_find_program_in_path(exec));
  if (found.empty()) return {};
  return utf8_lossy(fs::path(found).parent_path().string());
}

Json entry_of(GDesktopAppInfo* info, const std::string& id) {
  const std::string publisher = gstring(g_desktop_app_info_get_string(info, "X-Velto-Publisher"));
  if (!names_maker(publisher + " " + id)) return nullptr;
  const char* name = g_app_info_get_name(G_APP_INFO(info));
  return normalize_installed_entry(Json{
      {"key", utf8_lossy(id)},
      {"name", name ? utf8_lossy(name) : std::string()},
      {"version", gstring(g_desktop_app_info_get_string(info, "X-Velto-Version"))},
      {"location", program_folder(G_APP_INFO(info))},
      {"icon", gstring(g_desktop_app_info_get_string(info, "Icon"))},
  });
}

// The folders the launcher never starts anything from: downloads live there.
bool in_temporary_folder(const fs::path& canonical) {
  std::vector<fs::path> roots = {platform::temp_folder(), "/tmp", "/var/tmp", "/dev/shm"};
  for (const fs::path& root : roots) {
    std::error_code ec;
    const fs::path real = fs::canonical(root, ec);
    if (!ec && platform::path_inside(canonical, real)) return true;
  }
  return false;
}

// The canonical target when the launcher may start it.
Result<fs::path> checked_target(const std::string& path) {
  char resolved[PATH_MAX];
  if (path.find('\0') != std::string::npos || !::realpath(path.c_str(), resolved))
    return error("not installed");
  const fs::path canonical(resolved);
  if (!names_maker(canonical.string()) || in_temporary_folder(canonical)) return error(kNotOurs);
  return canonical;
}

Status start_target(const fs::path& target) {
  const std::string lower = ascii_lower(target.filename().string());
  if (ends_with(lower, ".desktop")) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(target.c_str());
    if (!info) return error("not installed");
    GError* failure = nullptr;
    const bool started = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &failure);
    g_object_unref(info);
    if (!started) {
      std::string text = failure ? utf8_lossy(failure->message) : "launch failed";
      g_clear_error(&failure);
      return error(text);
    }
    return ok_status();
  }
  struct stat st{};
  const bool program = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                       ::access(target.c_str(), X_OK) == 0;
  auto started = program
                     ? platform::spawn_detached(target.string(), {}, {.new_session = true})
                     : platform::spawn_detached("xdg-open", {target.string()}, {.new_session = true});
  if (!started) return error(started.error());
  return ok_status();
}

}  // namespace

bool names_maker(std::string_view text) {
  const std::string lower = unicode_lower(text);
  return lower.find("velto") != std::string::npos ||
         lower.find("\xD9\x88\xD9\x84\xD8\xAA\xD9\x88") != std::string::npos;  // ولتو
}

Json normalize_installed_entry(Json entry) {
  if (!entry.is_object()) return entry;
  if (auto it = entry.find("location"); it != entry.end() && it->is_string() &&
                                        !it->get_ref<const std::string&>().empty())
    return entry;
  auto icon = entry.find("icon");
  if (icon == entry.end() || !icon->is_string()) return entry;
  std::string_view text = strip_quotes(icon->get_ref<const std::string&>());
  text = text.substr(0, text.find(','));
  const size_t cut = text.find_last_of("/\\");
  if (cut == std::string_view::npos) return entry;
  // The root keeps its separator ("C:\app.exe" -> "C:\", "/app" -> "/").
  const size_t root = text.find_first_of("/\\");
  std::string_view parent = text.substr(0, cut == root ? cut + 1 : cut);
  if (parent.empty()) return entry;
  entry["location"] = std::string(parent);
  return entry;
}

Json list_installed_programs() {
  Json out = Json::array();
  std::set<std::string> seen;
  for (const fs::path& data : data_folders()) {
    const fs::path apps = data / "applications";
    std::error_code ec;
    if (!fs::is_directory(apps, ec)) continue;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(apps, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::string id = file.lexically_relative(apps).string();
      std::replace(id.begin(), id.end(), '/', '-');
      if (!seen.insert(id).second) continue;
      GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
      if (!info) continue;
      if (g_desktop_app_info_get_is_hidden(info)) {
        g_object_unref(info);
        continue;
      }
      Json entry = entry_of(info, id);
      g_object_unref(info);
      if (!entry.is_null()) out.push_back(std::move(entry));
    }
  }
  return out;
}

std::vector<fs::path> launchable_entries(const fs::path& folder, Status* listing) {
  std::vector<fs::path> kept;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (listing) *listing = error(platform::io_error_text(ec.value()));
    return kept;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = unicode_lower(it->path().filename().string());
    if (name.rfind("unins", 0) == 0) continue;
    std::error_code kind;
    const bool exe = ends_with(name, ".exe") || ends_with(name, ".appimage");
    const bool program = it->is_regular_file(kind) && ::access(it->path().c_str(), X_OK) == 0;
    if (exe || program) kept.push_back(it->path());
  }
  std::sort(kept.begin(), kept.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  if (listing) *listing = ok_status();
  return kept;
}

Status launch_program(std::string_view given) {
  const std::string path(strip_quotes(given));
  if (!names_maker(path)) return error(kNotOurs);
  auto target = checked_target(path);
  if (!target) return error(target.error());
  std::error_code ec;
  if (fs::is_directory(*target, ec)) {
    Status listing = ok_status();
    auto entries = launchable_entries(*target, &listing);
    if (!listing) return listing;
    if (entries.empty()) return error("no program in this folder");
    // The entry may be a link: it gets the same checks as the path itself.
    auto entry = checked_target(entries.front().string());
    if (!entry) return error(entry.error());
    return start_target(*entry);
  }
  return start_target(*target);
}

}  // namespace velto::halvek
