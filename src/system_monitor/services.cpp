#include "system_monitor/services.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <map>

#include "common/text.hpp"

namespace velto::sysmon {

namespace {

constexpr int kCallTimeoutMs = 10000;

std::string unit_base(const std::string& unit) {
  constexpr std::string_view suffix = ".service";
  if (unit.size() > suffix.size() && unit.ends_with(suffix))
    return unit.substr(0, unit.size() - suffix.size());
  return unit;
}

bool service_unit(const std::string& name) {
  // Templates ("getty@.service") are no services of their own.
  return name.ends_with(".service") && name.find("@.") == std::string::npos;
}

GVariant* call_manager(GDBusConnection* bus, const char* method, const char* reply_type) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
      "org.freedesktop.systemd1.Manager", method, nullptr, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  if (err) g_error_free(err);
  return reply;
}

}  // namespace

Json service_record(const UnitRow& row) {
  std::string status = "Stopped";
  if (row.active == "active" || row.active == "reloading") status = "Running";
  if (row.active == "activating") status = "StartPending";
  if (row.active == "deactivating") status = "StopPending";
  std::string start = "Manual";
  const std::string fs = row.file_state.value_or("");
  if (fs == "enabled" || fs == "enabled-runtime") start = "Automatic";
  if (fs == "disabled" || fs == "masked" || fs == "masked-runtime") start = "Disabled";
  const std::string name = utf8_lossy(unit_base(row.unit));
  return Json{{"Name", name},
              {"DisplayName", row.description.empty() ? name : utf8_lossy(row.description)},
              {"Status", status},
              {"StartType", start}};
}

std::vector<Json> systemd_services() {
  std::vector<Json> out;
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  if (!address) {
    if (err) g_error_free(err);
    return out;
  }
  // A connection of our own, so that a bus given later in the environment is the one asked.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(address);
  if (!bus) {
    if (err) g_error_free(err);
    return out;
  }

  std::map<std::string, UnitRow> rows;
  if (GVariant* units = call_manager(bus, "ListUnits", "(a(ssssssouso))")) {
    GVariantIter* it = nullptr;
    g_variant_get(units, "(a(ssssssouso))", &it);
    const gchar *name, *desc, *load, *active, *sub, *follow, *path, *jtype, *jpath;
    guint32 jid;
    while (g_variant_iter_next(it, "(&s&s&s&s&s&s&ou&s&o)", &name, &desc, &load, &active, &sub,
                               &follow, &path, &jid, &jtype, &jpath)) {
      if (!service_unit(name)) continue;
      UnitRow& row = rows[name];
      row.unit = name;
      row.description = desc;
      row.active = active;
    }
    g_variant_iter_free(it);
    g_variant_unref(units);
  }
  if (GVariant* files = call_manager(bus, "ListUnitFiles", "(a(ss))")) {
    GVariantIter* it = nullptr;
    g_variant_get(files, "(a(ss))", &it);
    const gchar *path, *state;
    while (g_variant_iter_next(it, "(&s&s)", &path, &state)) {
      std::string file(path);
      const auto slash = file.rfind('/');
      std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
      if (!service_unit(name)) continue;
      UnitRow& row = rows[name];
      row.unit = name;
      row.file_state = state;
    }
    g_variant_iter_free(it);
    g_variant_unref(files);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);

  for (const auto& [name, row] : rows) out.push_back(service_record(row));
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return a["Name"].get<std::string>() < b["Name"].get<std::string>();
  });
  return out;
}

Json listing_value(std::vector<Json> records) {
  if (records.empty()) return Json::array();
  if (records.size() == 1) return std::move(records[0]);
  Json out = Json::array();
  for (auto& r : records) out.push_back(std::move(r));
  return out;
}

}  // namespace velto::sysmon
