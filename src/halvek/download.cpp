#include "halvek/download.hpp"

#include <sys/stat.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// Whole blocks of 32 plain characters, 24 bytes each, with AVX2: the number of characters taken
// (a multiple of 32), stopping before the first block that holds anything else. Each block is
// loaded before its 32-byte store, which reaches at most the block's own end, so `out` may trail
// `in` in the same buffer.
__attribute__((target("avx2"))) size_t decode_blocks_avx2(const unsigned char* in, size_t size,
                                                          char* out) {
  // A character's high and low nibble each select flags; a plain character's share none.
  const __m256i lo_flags =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i hi_flags =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add to a plain character for its value, by high nibble ('/' at index 1).
  const __m256i shift = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  // Each lane's four groups of three bytes to its first twelve bytes, then the lanes joined.
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                        1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t taken = 0;
  for (; size - taken >= 32; taken += 32, out += 24) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + taken));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i lo = _mm256_and_si256(text, nibble);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lo_flags, lo), _mm256_shuffle_epi8(hi_flags, hi)))
      break;
    const __m256i index = _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), hi);
    const __m256i values = _mm256_add_epi8(text, _mm256_shuffle_epi8(shift, index));
    // Pairs of six bits to twelve, pairs of twelve to twenty-four.
    const __m256i twelve = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(twelve, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, pack), join);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  }
  return taken;
}

bool has_avx2() {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2;
}
#endif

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
#if defined(__x86_64__)
      if (stop - in >= 32 && has_avx2()) {
        const size_t taken = decode_blocks_avx2(in, static_cast<size_t>(stop - in), next);
        in += taken;
        next += taken / 4 * 3;
      }
#endif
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
