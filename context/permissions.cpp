/*
 * Decides whether a command may be called, by three tests that must all pass: the command is in
 * the granted list, the window label fits a pattern, and the page's origin earns at least one
 * grant bit. The lists are merged and sorted at compile time for the binary search, and the linked
 * panel's main URL selects the one with or without the security suite. build_manifests describes
 * the same commands as permission records, which the check does not consult; both draw on the same
 * command arrays.
 */
#include "context/permissions.hpp"

#include <algorithm>

#include "build_settings.hpp"
#include "context/core_commands.hpp"
#include "context/panel.hpp"

namespace velto::context {
namespace {

// Two sorted arrays joined end to end are not sorted as a whole: "host:app:name" belongs between
// "fm_trash" and "morv_devtools". Without the sort, binary_search would miss granted commands.
constexpr auto kGranted = [] {
  std::array<std::string_view, kManifestCommands.size() + kCoreCommands.size()> all{};
  auto end = std::copy(kManifestCommands.begin(), kManifestCommands.end(), all.begin());
  std::copy(kCoreCommands.begin(), kCoreCommands.end(), end);
  std::sort(all.begin(), all.end());
  return all;
}();

// The same with the security suite's commands, for the security-suite panel.
constexpr auto kGrantedWithSecurity = [] {
  std::array<std::string_view, kGranted.size() + kSecuritySuiteCommands.size()> all{};
  auto end = std::copy(kGranted.begin(), kGranted.end(), all.begin());
  std::copy(kSecuritySuiteCommands.begin(), kSecuritySuiteCommands.end(), end);
  std::sort(all.begin(), all.end());
  return all;
}();

// Stops the build when a command is inserted out of byte order in either source array.
static_assert(std::is_sorted(kManifestCommands.begin(), kManifestCommands.end()));
static_assert(std::is_sorted(kSecuritySuiteCommands.begin(), kSecuritySuiteCommands.end()));
// Equal names are neighbours once sorted, so this shows that no command is listed twice, within
// one array or across them.
static_assert(std::adjacent_find(kGrantedWithSecurity.begin(), kGrantedWithSecurity.end()) ==
              kGrantedWithSecurity.end());
static_assert(std::adjacent_find(kGranted.begin(), kGranted.end()) == kGranted.end());

// Whole-label match; `*` stands for any run of characters, every other character for itself.
constexpr bool label_matches(std::string_view pattern, std::string_view label) {
  size_t p = 0, l = 0;
  // The last '*' seen and the label position to retry from. On a mismatch the star takes one more
  // character and matching restarts behind it: "a*b" against "abcb" first matches the early "b",
  // finds the pattern used up at "c", and retries until the final "b" fits.
  size_t star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern text left over here means the label ended too early; trailing stars were skipped
  // because they may stand for nothing.
  return p == pattern.size();
}

static_assert(label_matches("private-*", "private-"));
static_assert(!label_matches("private-*", "xprivate-a"));
static_assert(label_matches("a*b*c", "abxbc") && !label_matches("a*b", "abc"));

bool window_admitted(std::string_view label) {
  return std::any_of(kWindowPatterns.begin(), kWindowPatterns.end(),
                     [&](std::string_view p) { return label_matches(p, label); });
}

// `https://*.<service domain>`: any run of characters, then a dot and the domain.
bool below_service_domain(std::string_view host) {
  std::string_view domain = build::kServiceDomain;
  // The strict length test refuses the bare domain and keeps the index below from wrapping. For a
  // domain "d.test", "a.d.test" passes and "xd.test" fails on the dot.
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// A local page is decided before scheme, host and port are looked at. Remote grants add up: a
// panel host that also lies below the service domain gets 2 | 8 = 10.
Grants origin_grants(const PageOrigin& page) {
  if (page.local) return kGrantLocal;
  // The patterns name no port: only the scheme's default one matches.
  if (page.scheme != "https" || (page.port && *page.port != 443)) return 0;
  Grants grants = 0;
  if (page.host == build::kPanelHost) grants |= kGrantPanelHost;
  if (page.host == build::kGlobeHost) grants |= kGrantGlobeHost;
  if (below_service_domain(page.host)) grants |= kGrantServiceSubdomain;
  return grants;
}

// The text is the same whichever test failed, so the caller cannot tell an unknown command from a
// refused window or page.
Error refusal(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return error(std::move(text));
}

std::string permission_suffix(std::string_view command) {
  std::string id(command);
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

// Only the identifiers use the hyphenated suffix: "fm_copy" gives "allow-fm-copy" and
// "deny-fm-copy", both naming "fm_copy". For core commands the suffix leaves out the family, but
// the record keeps the full name.
void add_command(Manifest& manifest, std::string_view command, std::string_view suffix) {
  std::string allow = "allow-" + std::string(suffix);
  std::string deny = "deny-" + std::string(suffix);
  manifest.permissions[allow] = Permission{allow, {std::string(command)}, {}};
  manifest.permissions[deny] = Permission{deny, {}, {std::string(command)}};
}

}  // namespace

bool security_suite_granted() { return build::main_url_names("/app/security-suite"); }

Result<Grants> check_permission(std::string_view command, std::string_view window_label,
                                const PageOrigin& page) {
  const auto granted = granted_commands();
  if (!std::binary_search(granted.begin(), granted.end(), command)) return refusal(command);
  // Every grant carries the same window patterns, so the label is tested once.
  if (!window_admitted(window_label)) return refusal(command);
  Grants grants = origin_grants(page);
  // Zero means that no grant applied, so a successful result carries at least one bit.
  if (grants == 0) return refusal(command);
  return grants;
}

std::span<const std::string_view> granted_commands() {
  if (security_suite_granted()) return kGrantedWithSecurity;
  return kGranted;
}

ManifestSet build_manifests() {
  ManifestSet set;

  Manifest& app = set[std::string(kAppManifestName)];
  for (std::string_view command : kManifestCommands)
    add_command(app, command, permission_suffix(command));
  if (security_suite_granted())
    for (std::string_view command : kSecuritySuiteCommands)
      add_command(app, command, permission_suffix(command));

  // The host's core manifests: one per family ("host:<family>:<command>"), each with a default
  // set of all its allow permissions, and "host", whose default set names the families'.
  PermissionSet host_default{"default", "", {}};
  for (std::string_view command : kCoreCommands) {
    // The last colon separates the family from the command: "host:window:is_visible" gives the
    // family "host:window" and the suffix "is-visible".
    size_t cut = command.rfind(':');
    std::string family(command.substr(0, cut));
    std::string suffix = permission_suffix(command.substr(cut + 1));
    Manifest& manifest = set[family];
    add_command(manifest, command, suffix);
    // The first command of a family creates its default set and enters it in the host's set once;
    // later ones only append.
    if (!manifest.default_set) {
      manifest.default_set = PermissionSet{"default", "", {}};
      host_default.permissions.push_back(family + ":default");
    }
    manifest.default_set->permissions.push_back("allow-" + suffix);
  }
  // Set last, when each family has added its name. No core command has the bare family "host", so
  // this creates that manifest.
  set["host"].default_set = std::move(host_default);
  return set;
}

}  // namespace velto::context
