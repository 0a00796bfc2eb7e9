#pragma once
// The embedded assets and the host's local scheme that serves them.

#include <optional>
#include <string>
#include <string_view>

namespace velto::context {

inline constexpr std::string_view kLocalScheme = "velto";
inline constexpr std::string_view kLocalOrigin = "velto://localhost";

struct AssetResponse {
  std::string body;
  std::string content_type;
};

// The key of a relative or absolute path ("splash.html" -> "/splash.html").
std::string asset_key(std::string_view path);

// The decoded bytes of one entry, or nothing on a miss or a stream that fails to decode.
std::optional<std::string> asset_get(std::string_view key);

// The answer to a request of the local scheme for a whole address
// ("velto://localhost/splash.html?x#y"); every address answers.
AssetResponse serve_local(std::string_view address);

}  // namespace velto::context
