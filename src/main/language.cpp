#include "main/language.hpp"

#include <glib.h>
#include <unicode/uchar.h>

#include "main/script_text.hpp"
#include "platform/process.hpp"

namespace velto::shell {

std::string display_name_for(std::string_view locale_name) {
  const auto end = locale_name.find_first_of("_.@");
  const std::string_view language = locale_name.substr(0, end);
  return std::string(language == "fa" ? kPersianName : kLatinName);
}

std::string app_display_name() {
  const gchar* const* names = g_get_language_names();
  return display_name_for(names && names[0] ? names[0] : "C");
}

std::vector<std::string> installer_language_keys(const context::ShellConfig& config) {
  std::vector<std::string> candidates;
  if (config.publisher) candidates.push_back(*config.publisher);
  const std::string& id = config.identifier;
  if (const auto dot = id.find('.'); dot != std::string::npos) {
    const auto next = id.find('.', dot + 1);
    candidates.push_back(id.substr(dot + 1, next == std::string::npos ? next : next - dot - 1));
  }
  std::vector<std::string> keys;
  for (const auto& candidate : candidates)
    keys.push_back("HKCU\\Software\\" + candidate + "\\" + config.product_name);
  return keys;
}

std::optional<uint32_t> reg_number(std::string_view output) {
  // The last non-empty piece between Unicode white space.
  std::u32string last, piece;
  for (const char32_t c : decode_utf8(output)) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      if (!piece.empty()) last = std::move(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) last = std::move(piece);
  if (last.empty()) return std::nullopt;

  size_t i = last[0] == U'+' ? 1 : 0;
  if (i == last.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < last.size(); ++i) {
    if (last[i] < U'0' || last[i] > U'9') return std::nullopt;
    value = value * 10 + (last[i] - U'0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::string language_code(uint32_t langid) {
  switch (langid & 0x3FF) {
    case 0x29:
      return "fa";
    case 0x09:
      return "en";
    case 0x01:
      return "ar";
    default:
      return "";
  }
}

std::string read_installer_language(const context::ShellConfig& config) {
  for (const auto& key : installer_language_keys(config)) {
    auto run = platform::run_program("reg", {"query", key, "/v", "Installer Language"});
    if (!run) continue;
    if (auto number = reg_number(run->out)) return language_code(*number);
  }
  return "";
}

}  // namespace velto::shell
