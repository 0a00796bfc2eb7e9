#pragma once
// The embedded assets and the host's local scheme that serves them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto::context {

inline constexpr std::string_view kLocalScheme = "velto";
inline constexpr std::string_view kLocalOrigin = "velto://localhost";

struct AssetResponse {
  std::string body;
  std::string content_type;
};

// One entry of an asset table: its key and the Brotli stream stored for it.
struct AssetEntry {
  std::string_view key;
  std::span<const uint8_t> stored;
};

// The key of a relative or absolute path ("splash.html" -> "/splash.html").
std::string asset_key(std::string_view path);

// The decoded bytes of one entry, or nothing on a miss or a stream that fails to decode.
std::optional<std::string> asset_get(std::string_view key);

// The answer to a request of the local scheme for a whole address
// ("velto://localhost/splash.html?x#y"); every address answers.
AssetResponse serve_local(std::string_view address);

// The embedded table, in its fixed order: "/index.html", "/icon.png", "/vazirmatn.woff2",
// "/splash.html".
std::span<const AssetEntry> asset_table();

// The content type served for a key, by its extension.
std::string_view asset_content_type(std::string_view key);

// One complete Brotli stream decoded into a new buffer; nothing when the bytes are not one
// (corrupt, truncated, or followed by anything).
std::optional<std::string> brotli_decode(std::span<const uint8_t> stored);

// The same lookups over a given table. serve_local gives nothing only when even the
// placeholder "/index.html" cannot be had.
std::optional<std::string> asset_get(std::string_view key, std::span<const AssetEntry> table);
std::optional<AssetResponse> serve_local(std::string_view address,
                                         std::span<const AssetEntry> table);

}  // namespace velto::context
