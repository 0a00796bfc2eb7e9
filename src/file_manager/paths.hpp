#pragma once
// Lexical path rules of the file manager. "/" is the only separator; nothing is resolved and
// the file system is never asked. Paths are the page's bytes as given.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::fm {

// The last component when it is a name (not "/", ".", ".." or empty); "a/" and "a/." give "a".
std::optional<std::string_view> last_component(std::string_view path);

// The path without its last component and the separators before it; nothing when the path
// holds no component after the root ("/", ""). "a" gives "", "/a" gives "/".
std::optional<std::string> parent_path(std::string_view path);

// The name after one "/"; none is added when the folder is empty or ends with "/".
std::string join_path(std::string_view folder, std::string_view name);

// The path with its last component replaced by `name` (appended when there is none).
std::string with_file_name(std::string_view path, std::string_view name);

// Extension and stem of a name: text after its last "."; a name whose only "." is its first
// character, and "..", have none; "foo." has the empty extension.
std::optional<std::string_view> name_extension(std::string_view name);
std::string_view name_stem(std::string_view name);

// Whether `path` begins with all of `prefix`'s components: empty pieces and inner "." are
// ignored, ".." compares as a name, "/a" and "a" differ, equal paths count.
bool path_starts_with(std::string_view path, std::string_view prefix);

// Unicode's full default lower-case mapping (final sigma included), independent of the locale.
std::string lower_full(std::string_view utf8);

// The lower-cased extension of the path's last component as lossy text, or "".
std::string entry_extension(std::string_view path);

// A path that cannot be handed to the system.
bool has_nul(std::string_view text);
inline constexpr std::string_view kNulPathText = "strings passed to WinAPI cannot contain NULs";

}  // namespace velto::fm
