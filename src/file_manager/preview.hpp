#pragma once
// A file's content for the page (media as Base64, the start of a text), and opening a path
// with the desktop's opener.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace velto::fm {

inline constexpr uint64_t kMediaLimit = 12582912;  // 12 MiB
inline constexpr uint64_t kTextLimit = 262144;     // 256 KiB
inline constexpr size_t kBinaryProbe = 8000;

// The MIME type of a lower-cased media extension, or nothing.
std::optional<std::string_view> media_mime(std::string_view ext);

// RFC 4648 standard Base64 with padding, no line breaks.
std::string base64(std::string_view bytes);

// The JSON text of {"kind": "media"|"big"|"binary"|"text", ...}, or the error text of the
// failed step. Never blocks on a FIFO or a device and never reads more than the limits.
Result<std::string> preview(const std::string& path);

// Starts xdg-open on the path without waiting; null, or the error text of the start.
Result<Json> open_path(const std::string& path);

}  // namespace velto::fm
