/*
 * Reads metadata with statx and shapes it into the records the page shows. An entry is examined
 * itself first and, if it is a link, through its target, and the two views are merged into one
 * record. Reading a folder does this for its children through the open folder's descriptor and
 * does not order them; sorting is a separate step. Records leave as a Json value or as appended
 * text, and both forms must keep the same keys.
 */
#include "file_manager/entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

// AT_SYMLINK_NOFOLLOW in the flags gives the entry's own view, 0 the target's. A relative path is
// resolved against dir_fd, and err is written only on failure.
std::optional<Meta> meta(int dir_fd, const char* path, int flags, int* err) {
  struct statx st {};
  if (statx(dir_fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    if (err) *err = errno;
    return std::nullopt;
  }
  Meta m;
  m.mode = st.stx_mode;
  m.size = st.stx_size;
  m.mtime = st.stx_mtime.tv_sec;
  // The mask tells whether the birth time was really filled in; without this check an unknown one
  // would read as second 0.
  if (st.stx_mask & STATX_BTIME) m.btime = st.stx_btime.tv_sec;
  return m;
}

std::optional<Meta> meta(const std::string& path, int flags, int* err) {
  // c_str() would end at the first NUL and examine a shorter, different path.
  if (has_nul(path)) {
    if (err) *err = EINVAL;
    return std::nullopt;
  }
  return meta(AT_FDCWD, path.c_str(), flags, err);
}

void append_u64(std::string& out, uint64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

}  // namespace

std::optional<Meta> own_meta(const std::string& path, int* err) {
  return meta(path, AT_SYMLINK_NOFOLLOW, err);
}

std::optional<Meta> followed_meta(const std::string& path, int* err) { return meta(path, 0, err); }

// Testing the sign before the cast matters: -5 would otherwise become 18446744073709551611.
uint64_t unix_secs(std::optional<int64_t> secs) {
  return secs && *secs > 0 ? static_cast<uint64_t>(*secs) : 0;
}

std::optional<FileEntry> file_entry(const std::string& path, int dir_fd, const char* name) {
  // Looking up the bare name in the open folder spares resolving the full path for each child, and
  // stays in that folder even if it is renamed meanwhile.
  const bool at = dir_fd >= 0 && name;
  const auto own = at ? meta(dir_fd, name, AT_SYMLINK_NOFOLLOW, nullptr) : own_meta(path);
  if (!own) return std::nullopt;
  Meta chosen = *own;
  // A link takes size, times, mode and folder flag from its target. A dangling link keeps its own
  // metadata, so it is still listed, with dir false.
  if (own->is_link())
    if (auto target = at ? meta(dir_fd, name, 0, nullptr) : followed_meta(path)) chosen = *target;
  const auto last = last_component(path);
  FileEntry e;
  // A path without a last component, such as "/" or "a/..", shows its whole text as the name.
  e.name = utf8_lossy(last ? *last : std::string_view(path));
  e.path = utf8_lossy(path);
  e.ext = entry_extension(path);
  e.dir = chosen.is_dir();
  e.size = e.dir ? 0 : chosen.size;
  e.modified = unix_secs(chosen.mtime);
  e.created = unix_secs(chosen.btime);
  e.hidden = last && !last->empty() && (*last)[0] == '.';
  e.link = own->is_link();
  // True when nobody has a write bit: 0444 gives true, 0644 false. It does not tell whether the
  // current user may write.
  e.readonly = (chosen.mode & 0222) == 0;
  return e;
}

Json FileEntry::json() const {
  return Json{{"created", created},   {"dir", dir},           {"ext", ext},   {"hidden", hidden},
              {"link", link},         {"modified", modified}, {"name", name}, {"path", path},
              {"readonly", readonly}, {"size", size}};
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the run of bytes that need no escape. A run is copied in one piece when an escape or
  // the end of the text is reached; bytes of multi-byte characters are 0x80 or more and stay in
  // the run.
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      // Control characters without a short form get two hex digits, high half first: 0x1f ends in
      // "1f".
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

void FileEntry::append_json(std::string& out) const {
  const auto flag = [&](bool b) { out += b ? "true" : "false"; };
  out += "{\"created\":";
  append_u64(out, created);
  out += ",\"dir\":";
  flag(dir);
  out += ",\"ext\":";
  append_json_string(out, ext);
  out += ",\"hidden\":";
  flag(hidden);
  out += ",\"link\":";
  flag(link);
  out += ",\"modified\":";
  append_u64(out, modified);
  out += ",\"name\":";
  append_json_string(out, name);
  out += ",\"path\":";
  append_json_string(out, path);
  out += ",\"readonly\":";
  flag(readonly);
  out += ",\"size\":";
  append_u64(out, size);
  out += '}';
}

std::optional<Json> entry_json(const std::string& path) {
  auto e = file_entry(path);
  if (!e) return std::nullopt;
  return e->json();
}

bool entry_sort_less(const FileEntry& a, const FileEntry& b) {
  if (a.dir != b.dir) return a.dir;
  return lower_full(a.name) < lower_full(b.name);
}

// Computes the lower-cased name once per entry instead of twice per comparison. The order must
// stay that of entry_sort_less.
void sort_entries(std::vector<FileEntry>& entries) {
  if (entries.size() < 2) return;
  struct Keyed {
    bool dir;
    std::string key;
    // Points into the vector being sorted, which must not be resized until the entries have been
    // moved out.
    FileEntry* entry;
  };
  std::vector<Keyed> keys;
  keys.reserve(entries.size());
  for (auto& e : entries) keys.push_back({e.dir, lower_full(e.name), &e});
  std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (a.dir != b.dir) return a.dir;
    return a.key < b.key;
  });
  std::vector<FileEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(std::move(*k.entry));
  entries = std::move(sorted);
}

Result<std::vector<FileEntry>> read_dir_entries(const std::string& folder) {
  if (has_nul(folder)) return error(std::string(kNulPathText));
  // closedir also closes the descriptor taken by dirfd below, so that one is valid only while this
  // pointer lives.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return error(platform::last_io_error_text());
  const int fd = dirfd(dir.get());
  std::vector<FileEntry> out;
  while (const dirent* item = readdir(dir.get())) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    // A child that vanished after readdir named it yields nothing and is skipped, so it does not
    // fail the listing.
    if (auto e = file_entry(join_path(folder, name), fd, item->d_name))
      out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace velto::fm
