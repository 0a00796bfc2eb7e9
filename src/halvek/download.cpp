#include "halvek/download.hpp"

#include <sys/stat.h>

#include <cmath>
#include <string>

#include "common/text.hpp"
#include "platform/private_folder.hpp"

namespace velto::halvek {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

Result<std::string> check_installer_name(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string kept;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (ok) kept.push_back(c);
  }
  const size_t first = kept.find_first_not_of('.');
  if (first == std::string::npos) kept.clear();
  else kept = kept.substr(first, kept.find_last_not_of('.') - first + 1);
  if (kept.empty() || kept.size() > 128) return error("bad installer name");
  const std::string lower = ascii_lower(kept);
  for (std::string_view kind : {".exe", ".msi", ".appimage", ".deb"})
    if (ends_with(lower, kind)) return kept;
  return error("unsupported installer kind");
}

Result<std::string> decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int pending = 0;
  for (unsigned char c : text) {
    uint32_t value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    else if (c == '=') break;
    else return error("bad base64");
    bits = (bits << 6) | value;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<char>((bits >> pending) & 0xFF));
    }
  }
  return out;
}

int32_t progress_percent(uint64_t received, uint64_t total) {
  if (total == 0) return -1;
  const double value = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return value >= 100.0 ? 100 : static_cast<int32_t>(value);
}

std::string progress_payload(uint64_t received, uint64_t total, int32_t percent) {
  return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
         ",\"percent\":" + std::to_string(percent) + "}";
}

Result<std::string> begin_download(DownloadSlot& slot, std::string_view folder_name,
                                   std::string_view filename, uint64_t total) {
  auto name = check_installer_name(filename);
  if (!name) return error(name.error());
  auto folder = platform::private_temp_folder(folder_name);
  if (!folder) return error(folder.error());
  const std::filesystem::path file = *folder / *name;
  if (auto made = platform::create_empty_file(file); !made) return error(made.error());
  auto guard = slot.lock();
  if (!guard) return error(kPoisonedText);
  **guard = PendingDownload{file, total, 0};
  return utf8_lossy(file.string());
}

Result<ChunkResult> append_chunk(DownloadSlot& slot, std::string_view data) {
  auto bytes = decode_base64(data);
  if (!bytes) return error(bytes.error());
  auto guard = slot.lock();
  if (!guard) return error(kPoisonedText);
  PendingDownload& pending = **guard;
  if (!pending.path) return error(kNoDownloadText);
  if (auto written = platform::append_to_file(*pending.path, *bytes); !written)
    return error(written.error());
  pending.received += bytes->size();
  return ChunkResult{pending.received, pending.total};
}

bool size_matches(const std::filesystem::path& path, uint64_t received) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  const auto size = static_cast<uint64_t>(st.st_size);
  return size != 0 && size == received;
}

}  // namespace velto::halvek
