#pragma once
// The application context: everything the host must know about the application, fixed when
// the shell is built and put together once per process.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "context/permissions.hpp"

namespace velto::context {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
};

struct ShellConfig {
  std::string product_name;              // "Velto-messenger"
  std::string version;                   // "1.1.0"
  std::string identifier;                // "io.velto.desktop.messenger"
  std::optional<std::string> publisher;  // absent
  bool global_page_api = true;           // the host adds its global page object to every view
  bool freeze_prototype = false;
  std::optional<std::string> csp;  // absent: no Content-Security-Policy anywhere
};

struct AppPackage {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view build_name;
};

// 16 x 16 RGBA, red first, rows top to bottom.
using WindowIcon = std::array<uint8_t, 16 * 16 * 4>;

struct AppContext {
  ShellConfig config;
  AppPackage package;
  const WindowIcon* default_window_icon = nullptr;
  // The manifests behind the permission check; the check itself reads static tables.
  PermissionAuthority authority;
};

// "MAJOR.MINOR.PATCH", then optionally "-" and a pre-release part and "+" and build metadata;
// nothing when the text is not such a version.
std::optional<SemVer> parse_semver(std::string_view text);

// Builds the record; reads nothing at run time but the version text.
AppContext generated_context();

}  // namespace velto::context
