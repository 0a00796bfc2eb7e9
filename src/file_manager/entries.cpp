#include "file_manager/entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/text.hpp"
#include "context/panel.hpp"
#include "file_manager/paths.hpp"
#include "platform/io_error.hpp"

namespace velto::fm {

Status file_manager_gate(std::string_view main_url) {
  if (main_url.find("/app/file-manager") == std::string_view::npos)
    return error(std::string(kGateText));
  return ok_status();
}

Status file_manager_gate() { return file_manager_gate(build::main_url()); }

bool Meta::is_dir() const { return S_ISDIR(mode); }
bool Meta::is_link() const { return S_ISLNK(mode); }

namespace {

std::optional<Meta> meta(const std::string& path, int flags, int* err) {
  if (has_nul(path)) {
    if (err) *err = EINVAL;
    return std::nullopt;
  }
  struct statx st{};
  if (statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    if (err) *err = errno;
    return std::nullopt;
  }
  Meta m;
  m.mode = st.stx_mode;
  m.size = st.stx_size;
  m.mtime = st.stx_mtime.tv_sec;
  if (st.stx_mask & STATX_BTIME) m.btime = st.stx_btime.tv_sec;
  return m;
}

}  // namespace

std::optional<Meta> own_meta(const std::string& path, int* err) {
  return meta(path, AT_SYMLINK_NOFOLLOW, err);
}

std::optional<Meta> followed_meta(const std::string& path, int* err) { return meta(path, 0, err); }

uint64_t unix_secs(std::optional<int64_t> secs) {
  return secs && *secs > 0 ? static_cast<uint64_t>(*secs) : 0;
}

std::optional<Json> entry_json(const std::string& path) {
  const auto own = own_meta(path);
  if (!own) return std::nullopt;
  Meta chosen = *own;
  if (own->is_link())
    if (auto target = followed_meta(path)) chosen = *target;
  const auto last = last_component(path);
  const bool dir = chosen.is_dir();
  Json e = Json::object();
  e["name"] = utf8_lossy(last ? *last : std::string_view(path));
  e["path"] = utf8_lossy(path);
  e["dir"] = dir;
  e["size"] = dir ? uint64_t{0} : chosen.size;
  e["modified"] = unix_secs(chosen.mtime);
  e["created"] = unix_secs(chosen.btime);
  e["hidden"] = last && !last->empty() && (*last)[0] == '.';
  e["link"] = own->is_link();
  e["readonly"] = (chosen.mode & 0222) == 0;
  e["ext"] = entry_extension(path);
  return e;
}

bool entry_sort_less(const Json& a, const Json& b) {
  const bool da = a["dir"].get<bool>(), db = b["dir"].get<bool>();
  if (da != db) return da;
  return lower_full(a["name"].get_ref<const std::string&>()) <
         lower_full(b["name"].get_ref<const std::string&>());
}

void sort_entries(std::vector<Json>& entries) {
  if (entries.size() < 2) return;
  struct Keyed {
    bool dir;
    std::string key;
    size_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    keys.push_back({entries[i]["dir"].get<bool>(),
                    lower_full(entries[i]["name"].get_ref<const std::string&>()), i});
  std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (a.dir != b.dir) return a.dir;
    return a.key < b.key;
  });
  std::vector<Json> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.index]));
  entries = std::move(sorted);
}

Result<std::vector<Json>> read_dir_entries(const std::string& folder) {
  if (has_nul(folder)) return error(std::string(kNulPathText));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return error(platform::last_io_error_text());
  std::vector<Json> out;
  while (const dirent* item = readdir(dir.get())) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    if (auto e = entry_json(join_path(folder, name))) out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace velto::fm
