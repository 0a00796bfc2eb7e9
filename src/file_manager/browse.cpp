/*
 * Answers requests for starting places, folder listings, searches and folder totals, mostly as
 * JSON values. roots combines environment variables, user-dirs.dirs and the mount table; list
 * reads and sorts one folder and writes its JSON text directly. search and props walk a tree with
 * a stack of folder paths instead of recursion. Both pass over folders that do not open, enter no
 * links below the starting path, and stop at a cap from WalkLimits.
 */
#include "file_manager/browse.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "common/text.hpp"
#include "file_manager/entries.hpp"
#include "file_manager/paths.hpp"
#include "platform/files.hpp"

namespace velto::fm {

namespace {

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

DirHandle open_dir(const std::string& path) {
  // c_str() would end at an embedded NUL and open a different folder, so such a path gives a null
  // handle. unique_ptr does not call closedir on null.
  return DirHandle(has_nul(path) ? nullptr : opendir(path.c_str()), closedir);
}

// Whether a listed item is a folder to enter: a directory that is not a link.
bool listed_dir(DIR* dir, const dirent* item) {
  if (item->d_type == DT_DIR) return true;
  // Some file systems do not report a type; only then is the extra fstatat needed. A link is
  // reported as neither, so a walk cannot loop through one.
  if (item->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return fstatat(dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool dot_or_dotdot(std::string_view name) { return name == "." || name == ".."; }

// "\040" and the like in mountinfo fields.
std::string unescape_octal(std::string_view field) {
  const auto octal = [&](size_t k) { return field[k] >= '0' && field[k] <= '7'; };
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

bool pseudo_fs(std::string_view type) {
  static constexpr std::array kPseudo = {
      "proc",        "sysfs",    "devtmpfs",   "devpts",   "tmpfs",   "ramfs",
      "cgroup",      "cgroup2",  "securityfs", "debugfs",  "tracefs", "pstore",
      "bpf",         "mqueue",   "hugetlbfs",  "configfs", "fusectl", "autofs",
      "binfmt_misc", "efivarfs", "nsfs",       "squashfs", "overlay"};
  return std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end();
}

// The user-dirs.dirs value for a key, with "$HOME" put in; nothing when unset or disabled.
std::optional<std::string> user_dir(const std::string& config, std::string_view key,
                                    const std::string& home) {
  std::istringstream lines(config);
  std::string line;
  std::optional<std::string> found;
  while (std::getline(lines, line)) {
    std::string_view l = trim_unicode(line);
    // The "=" must follow the key directly. The prefix test comes first, so the second substr
    // cannot start past the end of a short line.
    if (l.substr(0, key.size()) != key || l.substr(key.size(), 1) != "=") continue;
    std::string_view value = l.substr(key.size() + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string path;
    if (value.substr(0, 5) == "$HOME") {
      // Without a home, "$HOME/Music" would turn into "/Music", so the line is ignored.
      if (home.empty()) continue;
      path = home + std::string(value.substr(5));
    } else if (!value.empty() && value[0] == '/') {
      path = value;
    } else {
      continue;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The last usable line wins, and one naming home itself clears an earlier find: with home
    // "/home/a", "$HOME/" becomes "/home/a/", loses its slash and equals home.
    found = path == home ? std::nullopt : std::optional<std::string>(path);
  }
  return found;
}

}  // namespace

std::vector<std::string> pick_mounts(std::string_view mountinfo) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < mountinfo.size()) {
    size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::string_view line = mountinfo.substr(start, end - start);
    start = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
      size_t j = line.find(' ', i);
      if (j == std::string_view::npos) j = line.size();
      fields.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    if (fields.size() < 7) continue;
    // Optional fields vary in number, so the type is found by the "-" before it. In "36 35 8:1 /
    // /media/usb rw - ext4 /dev/sdb1 rw" the dash is field 6, the type field 7 and the mount point
    // field 4.
    const auto dash = std::find(fields.begin() + 6, fields.end(), "-");
    if (dash == fields.end() || dash + 1 == fields.end()) continue;
    if (pseudo_fs(*(dash + 1))) continue;
    // Unescaped only after the split, as a space in the mount point would otherwise break it into
    // two fields.
    std::string point = unescape_octal(fields[4]);
    for (std::string_view base : {"/media/", "/run/media/", "/mnt/"})
      if (point.size() > base.size() && point.compare(0, base.size(), base) == 0) {
        out.push_back(point);
        break;
      }
  }
  // unique drops only neighbouring duplicates, so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Json roots() {
  std::string home;
  // A HOME that is not valid UTF-8 is treated as unset, leaving the home place with an empty path.
  if (const char* h = std::getenv("HOME"); h && is_utf8(h)) home = h;
  Json places = Json::array();
  places.push_back({{"id", "home"}, {"path", home}});

  std::string config_home;
  // A relative XDG_CONFIG_HOME is ignored in favour of .config under home.
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && c[0] == '/')
    config_home = c;
  else if (!home.empty())
    config_home = join_path(home, ".config");
  const std::string config = config_home.empty()
                                 ? std::string()
                                 : platform::read_text(join_path(config_home, "user-dirs.dirs"));

  struct Known {
    const char* id;
    const char* key;
    const char* name;
  };
  static constexpr std::array<Known, 6> kKnown = {{
      {"desktop", "XDG_DESKTOP_DIR", "Desktop"},
      {"documents", "XDG_DOCUMENTS_DIR", "Documents"},
      {"downloads", "XDG_DOWNLOAD_DIR", "Downloads"},
      {"pictures", "XDG_PICTURES_DIR", "Pictures"},
      {"music", "XDG_MUSIC_DIR", "Music"},
      {"videos", "XDG_VIDEOS_DIR", "Videos"},
  }};
  for (const auto& row : kKnown) {
    // Where user_dir gives nothing, the plain name under home is tried, such as Music; the check
    // below drops it unless it is a folder.
    const std::string path = user_dir(config, row.key, home).value_or(join_path(home, row.name));
    if (path == home) continue;
    if (auto m = followed_meta(path); m && m->is_dir())
      places.push_back({{"id", row.id}, {"path", utf8_lossy(path)}});
  }

  Json drives = Json::array();
  if (followed_meta("/")) drives.push_back({{"name", "/"}, {"path", "/"}});
  for (const auto& point : pick_mounts(platform::read_text("/proc/self/mountinfo")))
    if (followed_meta(point)) {
      const std::string text = utf8_lossy(point);
      drives.push_back({{"name", text}, {"path", text}});
    }
  return Json{{"drives", std::move(drives)}, {"places", std::move(places)}, {"sep", "/"}};
}

Result<std::string> list(const std::string& path) {
  auto entries = read_dir_entries(path);
  if (!entries) return error(entries.error());
  sort_entries(*entries);
  const auto parent = parent_path(path);
  std::string out;
  out.reserve(64 + entries->size() * 200);
  // The keys are written in ascending order, as a Json object would give them; keep that order
  // when adding one.
  out += "{\"entries\":[";
  for (size_t i = 0; i < entries->size(); ++i) {
    if (i) out += ',';
    (*entries)[i].append_json(out);
  }
  out += "],\"parent\":";
  if (parent)
    append_json_string(out, utf8_lossy(*parent));
  else
    out += "null";
  out += ",\"path\":";
  append_json_string(out, utf8_lossy(path));
  out += '}';
  return out;
}

Json search(const std::string& root, std::string_view query, uint64_t limit,
            const WalkLimits& limits) {
  const std::string q = lower_full(utf8_lossy(query));
  std::vector<std::string> stack{root};
  Json matches = Json::array();
  uint64_t found = 0, visited = 0;
  bool cap_hit = false, stopped = false;
  while (!stack.empty() && !stopped) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    DirHandle dir = open_dir(folder);
    if (!dir) continue;
    while (const dirent* item = readdir(dir.get())) {
      const std::string_view name = item->d_name;
      if (dot_or_dotdot(name)) continue;
      // Tested before counting: with a cap of 3, a tree of exactly three items is walked to its
      // end, and a fourth stops the walk and marks it incomplete.
      if (visited >= limits.search_cap) {
        cap_hit = stopped = true;
        break;
      }
      ++visited;
      if (found >= limit) {
        stopped = true;
        break;
      }
      if (lower_full(utf8_lossy(name)).find(q) != std::string::npos)
        if (auto e = entry_json(join_path(folder, name))) {
          matches.push_back(std::move(*e));
          ++found;
        }
      // Folders are queued whether or not their own name matches. The last one pushed is opened
      // first, so matches come in walk order, unsorted.
      if (listed_dir(dir.get(), item)) stack.push_back(join_path(folder, name));
    }
  }
  // Reaching the limit also reports incomplete, even when the last match was the last item.
  return Json{{"complete", !cap_hit && found < limit}, {"entries", std::move(matches)}};
}

Result<Json> props(const std::string& path, const WalkLimits& limits) {
  auto e = entry_json(path);
  if (!e) return error("not found");
  const auto followed = followed_meta(path);
  // Anything but a folder is answered without "contains".
  if (!followed || !followed->is_dir()) return *e;
  uint64_t files = 0, dirs = 0, bytes = 0, visited = 0;
  std::vector<std::string> stack{path};
  bool stopped = false;
  while (!stack.empty() && !stopped) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    DirHandle dir = open_dir(folder);
    if (!dir) continue;
    while (const dirent* item = readdir(dir.get())) {
      if (dot_or_dotdot(item->d_name)) continue;
      if (visited >= limits.props_cap) {
        stopped = true;
        break;
      }
      struct stat st;
      // Links are not followed: one counts as a file, with the size of the link itself.
      if (fstatat(dirfd(dir.get()), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
          ++dirs;
          stack.push_back(join_path(folder, item->d_name));
        } else {
          ++files;
          bytes += static_cast<uint64_t>(st.st_size);
        }
      }
      // Counts items whose fstatat failed too, so the cap bounds the entries read and not just
      // those totalled.
      ++visited;
    }
  }
  (*e)["contains"] = Json{{"bytes", bytes}, {"dirs", dirs}, {"files", files}};
  return *e;
}

}  // namespace velto::fm
