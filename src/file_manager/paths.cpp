/*
 * Splits, joins and compares paths purely as text, so links and ".." are not resolved. The last
 * component and the parent come from one shared split, which keeps them consistent, while the
 * prefix test works on full component lists. Returned views point into the caller's text and must
 * not outlive it. Lower-casing goes through ICU for names beyond ASCII.
 */
#include "file_manager/paths.hpp"

#include <unicode/ucasemap.h>

#include <memory>

#include "common/text.hpp"

namespace velto::fm {

namespace {

// Drops trailing separators (not a leading root) and trailing "." pieces that are not the
// whole path.
std::string_view trim_back(std::string_view s) {
  // One trim can expose the other: "a/././" loses its slash, then "/." twice, leaving "a". "/."
  // ends as "/", while a lone "." has no slash and stays.
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    const size_t slash = s.rfind('/');
    if (slash == std::string_view::npos) return s;
    if (s.substr(slash + 1) != ".") return s;
    s = s.substr(0, slash == 0 ? 1 : slash);
  }
}

struct Split {
  std::string_view head;   // before the last component, untrimmed
  std::string_view piece;  // the last component's text
};

// Nothing when there is no component after the root.
std::optional<Split> split_last(std::string_view path) {
  const std::string_view s = trim_back(path);
  if (s.empty() || s == "/") return std::nullopt;
  const size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return Split{{}, s};
  // For "/a" the head stays "/" and not empty, so the parent is the root and not the current
  // folder.
  return Split{s.substr(0, slash == 0 ? 1 : slash), s.substr(slash + 1)};
}

enum class Kind { root, current, parent, normal };
struct Component {
  Kind kind;
  std::string_view text;
  bool operator==(const Component&) const = default;
};

// Repeated slashes and inner "." vanish, but ".." and a leading "." of a relative path stay:
// "/a//./b" gives root, a, b, and "./a" gives current, a.
std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back({Kind::root, {}});
    i = 1;
  }
  bool first = out.empty();
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(i, end - i);
    if (piece == ".") {
      if (first) out.push_back({Kind::current, {}});
    } else if (piece == "..") {
      out.push_back({Kind::parent, {}});
    } else if (!piece.empty()) {
      out.push_back({Kind::normal, piece});
    }
    if (!piece.empty()) first = false;
    i = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string_view> last_component(std::string_view path) {
  const auto split = split_last(path);
  if (!split || split->piece == "." || split->piece == "..") return std::nullopt;
  return split->piece;
}

// "/a" gives "/", "a" gives an empty text meaning the current folder, and "/" gives nothing, so
// callers must tell empty from nothing.
std::optional<std::string> parent_path(std::string_view path) {
  const auto split = split_last(path);
  if (!split) return std::nullopt;
  return std::string(trim_back(split->head));
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // An empty folder gets no slash; otherwise the relative name "a" would turn into "/a".
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string with_file_name(std::string_view path, std::string_view name) {
  // A path with a last component has a parent too, as both come from split_last. Without one the
  // name is appended: "/a/.." and "x" give "/a/../x".
  if (last_component(path)) return join_path(*parent_path(path), name);
  return join_path(path, name);
}

std::optional<std::string_view> name_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension. "a." has an empty extension, which
  // differs from having none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view name_stem(std::string_view name) {
  if (!name_extension(name)) return name;
  return name.substr(0, name.rfind('.'));
}

// Compares whole components, so "/ab" does not start with "/a". A path starts with itself, and an
// empty prefix matches any path.
bool path_starts_with(std::string_view path, std::string_view prefix) {
  const auto a = components(path);
  const auto b = components(prefix);
  if (b.size() > a.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

std::string lower_full(std::string_view utf8) {
  // The root locale: no Turkish or Lithuanian rules, whatever the user's locale is.
  struct Closer {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
  };
  // One map per thread, opened once and kept, so calls share no ICU state between threads. If
  // opening fails, texts come back unchanged.
  thread_local std::unique_ptr<UCaseMap, Closer> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, Closer>(ucasemap_open("", 0, &status));
  }();
  if (utf8.empty() || !map) return std::string(utf8);
  // ASCII maps to ASCII under the full mapping too; most names are ASCII.
  bool ascii = true;
  for (const unsigned char c : utf8) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
  }
  // Lower-casing can lengthen UTF-8. Ten "İ" take 20 bytes and need 30, more than the 28 given
  // here, so the second attempt uses the length ICU reported.
  std::string out(utf8.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                           utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::string(utf8);
}

std::string entry_extension(std::string_view path) {
  const auto name = last_component(path);
  if (!name) return {};
  const auto ext = name_extension(*name);
  if (!ext) return {};
  // A file name may hold bytes that are not UTF-8, so they are replaced before lower-casing.
  // "/x/Photo.JPG" gives "jpg", without the dot.
  return lower_full(utf8_lossy(*ext));
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace velto::fm
