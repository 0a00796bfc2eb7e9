/*
 * Puts the application's context record together from constants and parses version texts strictly.
 * generated_context fills the configuration first and derives the package name and version from
 * it, so the two cannot disagree; a version that does not parse goes to fatal. The manifests are
 * built for each record, while the icon is only pointed to. parse_semver strips its text from the
 * right, build metadata before pre-release, and leaves three plain numbers for the helpers.
 */
#include "context/app_context.hpp"

#include "common/fatal.hpp"

namespace velto::context {

// Written by the build from assets/icon.png (assets/module.cmake).
extern const WindowIcon kDefaultWindowIcon;

namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric part: digits, no leading zero, within 64 bits.
std::optional<uint64_t> parse_number(std::string_view text) {
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. At
    // 1844674407370955161 a further digit 5 gives a bound of the same value and passes (UINT64_MAX
    // itself), while a 6 lowers the bound by one and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view text) {
  size_t start = 0;
  while (true) {
    size_t end = text.find('.', start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    // Catches an empty text, a leading or trailing dot and two dots in a row: "a." yields "a" and
    // then an empty part.
    if (part.empty()) return false;
    for (char c : part) {
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // Build metadata goes first because it may contain '-' itself: in "1.2.3+a-b" a search for the
  // dash would otherwise take "b" as the pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t dot1 = text.find('.');
  // A missing first dot passes npos on, since npos + 1 would wrap to 0 and search from the start.
  size_t dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, dot1));
  auto minor = parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1));
  auto patch = parse_number(text.substr(dot2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

AppContext generated_context() {
  AppContext context;
  context.config.product_name = "Velto-messenger";
  context.config.version = "1.1.0";
  context.config.identifier = "io.velto.desktop.messenger";

  context.package.name = context.config.product_name;
  auto version = parse_semver(context.config.version);
  if (!version) fatal("context: the package version does not parse", context.config.version);
  context.package.version = std::move(*version);
  context.package.authors = "Velto";
  context.package.description = "Velto desktop standalone \u2014 messenger";
  context.package.build_name = "velto_messenger";

  context.default_window_icon = &kDefaultWindowIcon;
  context.authority.manifests = build_manifests();
  context.authority.has_own_manifest = true;
  return context;
}

}  // namespace velto::context
