#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "context/core_commands.hpp"
#include "context/permissions.hpp"
#include "main/command_names.hpp"

namespace velto::context {
namespace {

std::set<std::string> dispatcher_names() {
  std::set<std::string> names;
  for (const auto& entry : shell::kCommandNames) names.emplace(entry.name);
  return names;
}

std::set<std::string> manifest_names() {
  return {kManifestCommands.begin(), kManifestCommands.end()};
}

std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

TEST(Manifest, HoldsAnAllowAndADenyPermissionPerCommandInIdentifierOrder) {
  ManifestSet set = build_manifests();
  ASSERT_EQ(set.begin()->first, kAppManifestName);
  const Manifest& app = set.begin()->second;
  EXPECT_FALSE(app.default_set);
  EXPECT_TRUE(app.sets.empty());
  ASSERT_EQ(app.permissions.size(), 112u);

  std::vector<std::string> ids;
  for (const auto& [id, permission] : app.permissions) {
    EXPECT_EQ(permission.identifier, id);
    ASSERT_EQ(permission.allowed.size() + permission.denied.size(), 1u) << id;
    const std::string& command =
        permission.allowed.empty() ? permission.denied[0] : permission.allowed[0];
    std::string suffix = command;
    std::replace(suffix.begin(), suffix.end(), '_', '-');
    EXPECT_EQ(id, (permission.allowed.empty() ? "deny-" : "allow-") + suffix);
    ids.push_back(id);
  }
  EXPECT_EQ(ids.front(), "allow-fm-copy");
  EXPECT_EQ(ids[55], "allow-velto-window-ctl");
  EXPECT_EQ(ids[56], "deny-fm-copy");
  EXPECT_EQ(ids.back(), "deny-velto-window-ctl");
  EXPECT_EQ(ids[38], "allow-velto-halvek-install");
  EXPECT_EQ(ids[39], "allow-velto-halvek-installed");
  EXPECT_EQ(ids[104], "deny-velto-signin-forget-here");
}

TEST(Manifest, DiffersFromTheDispatcherByTheSecuritySuiteAndTheBrowserCommands) {
  EXPECT_EQ(minus(dispatcher_names(), manifest_names()),
            (std::set<std::string>{"status",
                                   "usb_scan",
                                   "schedule",
                                   "schedule_add",
                                   "schedule_remove",
                                   "exclusions",
                                   "exclusion_add",
                                   "exclusion_remove",
                                   "history",
                                   "download_check",
                                   "net_inspect",
                                   "shield_folders",
                                   "shield_add",
                                   "shield_remove",
                                   "rt_protect",
                                   "fw_rules",
                                   "fw_set_rule",
                                   "av_update",
                                   "av_scan",
                                   "av_quarantine",
                                   "av_quarantine_list",
                                   "av_quarantine_restore",
                                   "av_quarantine_delete"}));
  EXPECT_EQ(minus(manifest_names(), dispatcher_names()),
            (std::set<std::string>{"morv_devtools", "morv_private_window", "morv_set_options"}));
}

TEST(Capability, GrantsExactlyTheManifestAndTheHostDefaultSets) {
  ManifestSet set = build_manifests();
  std::set<std::string> expected = manifest_names();
  const Manifest& host = set.at("host");
  ASSERT_TRUE(host.default_set);
  for (const std::string& family_set : host.default_set->permissions) {
    std::string family = family_set.substr(0, family_set.rfind(':'));
    ASSERT_EQ(family_set, family + ":default");
    const Manifest& manifest = set.at(family);
    ASSERT_TRUE(manifest.default_set) << family;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    for (const std::string& id : manifest.default_set->permissions)
      for (const std::string& command : manifest.permissions.at(id).allowed)
        expected.insert(command);
  }
  auto granted = granted_commands();
  EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()), expected);
  EXPECT_EQ(expected.size(), kManifestCommands.size() + kCoreCommands.size());

  // Every one of them reaches a grant.
  for (const std::string& command : expected) {
    auto local = check_permission(command, "main", PageOrigin{true, "", "", {}});
    ASSERT_TRUE(local.ok()) << command;
    EXPECT_EQ(*local, kGrantLocal);
  }
}

}  // namespace
}  // namespace velto::context
