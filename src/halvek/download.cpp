#include "halvek/download.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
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

namespace {

// Each byte's class for the decoder: 0..63 its value, then skipped, the end, or refused.
constexpr uint8_t kSkip = 64, kEnd = 65, kBad = 66;
// For the plain run: the value already shifted to its place in a group of four, or kNotPlain.
constexpr uint32_t kNotPlain = 0x80000000u;
struct Base64Table {
  uint8_t value[256];
  uint32_t placed[4][256];
  constexpr Base64Table() : value(), placed() {
    for (int c = 0; c < 256; ++c) value[c] = kBad;
    for (int c = 'A'; c <= 'Z'; ++c) value[c] = static_cast<uint8_t>(c - 'A');
    for (int c = 'a'; c <= 'z'; ++c) value[c] = static_cast<uint8_t>(c - 'a' + 26);
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<uint8_t>(c - '0' + 52);
    value[int('+')] = 62;
    value[int('/')] = 63;
    for (int c : {'\t', '\n', '\r', ' '}) value[c] = kSkip;
    value[int('=')] = kEnd;
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 256; ++c)
        placed[k][c] = value[c] < 64 ? uint32_t(value[c]) << (18 - 6 * k) : kNotPlain;
  }
};
constexpr Base64Table kBase64;

// The group of four characters at `in` as 24 bits, or with kNotPlain set.
inline uint32_t group_at(const unsigned char* in) {
  return kBase64.placed[0][in[0]] | kBase64.placed[1][in[1]] | kBase64.placed[2][in[2]] |
         kBase64.placed[3][in[3]];
}

// Writes the group's three bytes, and one more that the next write replaces (the buffer keeps
// room for it).
inline void put_group(char* out, uint32_t group) {
  const uint32_t bytes = __builtin_bswap32(group << 8);
  std::memcpy(out, &bytes, 4);
}

// Decodes the `size` bytes at `in` to `out`, which may be `in` itself: every group is read before
// its bytes are written, and the writes stay behind the reads (three bytes, and the one that
// put_group writes past them, for every four read). The number of bytes written, or -1.
ptrdiff_t decode_to(const unsigned char* in, size_t size, char* out) {
  char* next = out;
  const auto* const stop = in + size;
  uint32_t bits = 0;
  int pending = 0;
  for (;;) {
    // Whole groups of plain characters, the common case, eight characters at a time.
    if (pending == 0) {
      while (stop - in >= 8) {
        const uint32_t a = group_at(in), b = group_at(in + 4);
        if ((a | b) & kNotPlain) break;
        put_group(next, a);
        put_group(next + 3, b);
        next += 6;
        in += 8;
      }
      if (stop - in >= 4)
        if (const uint32_t a = group_at(in); !(a & kNotPlain)) {
          put_group(next, a);
          next += 3;
          in += 4;
          continue;
        }
    }
    if (in == stop) break;
    const uint8_t value = kBase64.value[*in++];
    if (value == kSkip) continue;
    if (value == kEnd) break;
    if (value == kBad) return -1;
    bits = (bits << 6) | value;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      *next++ = static_cast<char>((bits >> pending) & 0xFF);
    }
  }
  return next - out;
}

}  // namespace

Status decode_base64_in_place(std::string& text) {
  const ptrdiff_t n =
      decode_to(reinterpret_cast<const unsigned char*>(text.data()), text.size(), text.data());
  if (n < 0) return error("bad base64");
  text.resize(static_cast<size_t>(n));
  return ok_status();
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
  // A store install may have moved the file aside before the lock came: made again under it.
  if (auto made = platform::create_empty_file(file); !made) return error(made.error());
  **guard = PendingDownload{file, total, 0};
  return utf8_lossy(file.string());
}

Result<ChunkResult> append_chunk(DownloadSlot& slot, std::string data) {
  if (auto decoded = decode_base64_in_place(data); !decoded) return error(decoded.error());
  auto guard = slot.lock();
  if (!guard) return error(kPoisonedText);
  PendingDownload& pending = **guard;
  if (!pending.path) return error(kNoDownloadText);
  if (auto written = platform::append_to_file(*pending.path, data); !written)
    return error(written.error());
  pending.received += data.size();
  return ChunkResult{pending.received, pending.total};
}

bool size_matches(const std::filesystem::path& path, uint64_t received) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  const auto size = static_cast<uint64_t>(st.st_size);
  return size != 0 && size == received;
}

}  // namespace velto::halvek
