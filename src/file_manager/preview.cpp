#include "file_manager/preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/text.hpp"
#include "file_manager/entries.hpp"
#include "file_manager/paths.hpp"
#include "platform/fd.hpp"
#include "platform/io_error.hpp"
#include "platform/process.hpp"

namespace velto::fm {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kMedia = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"avif", "image/avif"},
    {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
}};

using Fd = platform::UniqueFd;

// Opened for reading without waiting for a FIFO's writer or taking a terminal.
int open_for_preview(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Reads into `into` until `want` bytes, the end, or (for a pipe) no data now: how many it read.
Result<size_t> read_up_to(int fd, char* into, size_t want) {
  size_t got = 0;
  while (got < want) {
    const ssize_t n = read(fd, into + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EPIPE) break;
      return error(platform::last_io_error_text());
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

std::optional<std::string_view> media_mime(std::string_view ext) {
  for (const auto& [e, mime] : kMedia)
    if (e == ext) return mime;
  return std::nullopt;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12 bits.
struct PairTable {
  char pair[4096][2];
  constexpr PairTable() : pair() {
    for (int v = 0; v < 4096; ++v) {
      pair[v][0] = kAlphabet[v >> 6];
      pair[v][1] = kAlphabet[v & 63];
    }
  }
};
constexpr PairTable kPairs;

// Writes the Base64 of the `n` bytes at `in` from `out` on and returns where it ended. `out` may
// lie before `in` in the same buffer by at least a third of `n`, rounded up: every group of four
// written ends before the next group of three is read.
char* base64_to(const unsigned char* in, size_t n, char* out) {
  const auto* const whole = in + n / 3 * 3;
  for (; in != whole; in += 3, out += 4) {
    const uint32_t v = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, kPairs.pair[v >> 12], 2);
    std::memcpy(out + 2, kPairs.pair[v & 4095], 2);
  }
  if (const size_t rest = n % 3; rest > 0) {
    const uint32_t v = uint32_t{in[0]} << 16 | (rest == 2 ? uint32_t{in[1]} << 8 : 0);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
    out += 4;
  }
  return out;
}

// A media file's answer, {"data":"<Base64>","kind":"media","mime":"<mime>"}, made in one buffer:
// the file is read into its tail and encoded forward over itself. Room is kept for what the
// host puts around an answer, so that a long one is never copied.
Result<std::string> media_answer(int fd, size_t want, std::string_view mime) {
  constexpr std::string_view kHead = "{\"data\":\"";
  constexpr size_t kRoom = 256;
  const size_t lag = (want + 2) / 3;
  const size_t read_at = kHead.size() + lag;
  std::string text;
  text.reserve(read_at + want + kRoom);
  text.resize(std::max(read_at + want, kHead.size() + 4 * lag));
  std::memcpy(text.data(), kHead.data(), kHead.size());
  const auto read = read_up_to(fd, text.data() + read_at, want);
  if (!read) return error(read.error());
  const size_t got = *read;
  if (got > kMediaLimit) return to_json_text(Json{{"kind", "big"}});
  auto* const raw = reinterpret_cast<const unsigned char*>(text.data() + read_at);
  const char* end = base64_to(raw, got, text.data() + kHead.size());
  text.resize(static_cast<size_t>(end - text.data()));
  text += "\",\"kind\":\"media\",\"mime\":";
  text += to_json_text(Json(std::string(mime)));
  text += '}';
  return text;
}

}  // namespace

std::string base64(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  base64_to(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

Result<std::string> preview(const std::string& path) {
  if (has_nul(path)) return error(std::string(kNulPathText));
  int err = 0;
  const auto meta = followed_meta(path, &err);
  if (!meta) return error(platform::io_error_text(err));
  // Some folders open and read as empty (/proc); none is previewed.
  if (meta->is_dir()) return error(platform::io_error_text(EISDIR));
  const uint64_t size = meta->size;

  if (const auto mime = media_mime(entry_extension(path))) {
    if (size > kMediaLimit) return to_json_text(Json{{"kind", "big"}});
    Fd fd(open_for_preview(path));
    if (fd.get() < 0) return error(platform::last_io_error_text());
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return error(platform::last_io_error_text());
    // A device or pipe is read no further than its stated size; a file that grew since is
    // read one byte past the limit to notice it.
    const uint64_t stated = static_cast<uint64_t>(st.st_size);
    const size_t want = static_cast<size_t>(S_ISREG(st.st_mode) ? std::min(stated, kMediaLimit) + 1
                                                                : std::min(stated, kMediaLimit));
    return media_answer(fd.get(), want, *mime);
  }

  Fd fd(open_for_preview(path));
  if (fd.get() < 0) return error(platform::last_io_error_text());
  std::string buf(static_cast<size_t>(std::min<uint64_t>(size, kTextLimit)), '\0');
  ssize_t n;
  do {
    n = read(fd.get(), buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno != EAGAIN && errno != EPIPE) return error(platform::last_io_error_text());
    n = 0;
  }
  buf.resize(static_cast<size_t>(n));
  if (buf.substr(0, kBinaryProbe).find('\0') != std::string::npos)
    return to_json_text(Json{{"kind", "binary"}});
  return to_json_text(Json{
      {"kind", "text"}, {"text", utf8_lossy(buf)}, {"truncated", static_cast<uint64_t>(n) < size}});
}

Result<Json> open_path(const std::string& path) {
  if (has_nul(path)) return error(std::string(kNulPathText));
  // A relative path that looks like an option is still a path.
  const std::string arg = !path.empty() && path[0] == '-' ? "./" + path : path;
  auto started = platform::spawn_detached("xdg-open", {arg}, {.discard_output = true});
  if (!started) return error(started.error());
  return Json(nullptr);
}

}  // namespace velto::fm
