#include "url/url.hpp"

#include <array>
#include <cstddef>

#include "common/text.hpp"
#include "url/host.hpp"
#include "url/percent.hpp"

namespace velto::url {
namespace {

using detail::append_encoded;

constexpr int kEof = -1;

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// "." or "%2e" in any letter case.
bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'));
}

bool is_encoded_dot(std::string_view s) {
  return s.size() >= 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}

// "..", ".%2e", "%2e.", "%2e%2e" in any letter case.
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_encoded_dot(s.substr(1))) || (is_encoded_dot(s) && s[3] == '.');
    case 6:
      return is_encoded_dot(s) && is_encoded_dot(s.substr(3));
    default:
      return false;
  }
}

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  Result<Url> run();

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[i])
                                                         : kEof;
  }
  // The input from `i` on starts with a drive letter followed by its end, '/', '\', '?' or '#'.
  bool starts_with_drive_letter(std::ptrdiff_t i) const {
    if (!is_alpha(at(i)) || (at(i + 1) != ':' && at(i + 1) != '|')) return false;
    const int third = at(i + 2);
    return third == kEof || third == '/' || third == '\\' || third == '?' || third == '#';
  }
  bool is_file() const { return url_.scheme == "file"; }
  void start_query() {
    url_.query.emplace();
    state_ = State::kQuery;
  }
  void start_fragment() {
    url_.fragment.emplace();
    state_ = State::kFragment;
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  bool ends_segment(int c) const {
    return c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }
  bool ends_authority(int c) const { return ends_segment(c); }
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }
  void shorten_path() {
    if (is_file() && url_.path.size() == 1 && is_normalized_drive_letter(url_.path[0])) return;
    if (!url_.path.empty()) url_.path.pop_back();
  }
  // The buffer of the authority, host and port states is a slice of the input.
  std::string_view slice(std::ptrdiff_t end) const {
    return in_.substr(static_cast<size_t>(mark_), static_cast<size_t>(end - mark_));
  }

  std::string_view in_;
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  bool special_ = false;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::ptrdiff_t mark_ = -1;  // start of the sliced buffer, -1 while it is empty and unset
  std::string buffer_;        // scheme and path segment buffer
};

Result<Url> Parser::run() {
  const auto n = static_cast<std::ptrdiff_t>(in_.size());
  for (std::ptrdiff_t p = 0;; ++p) {
    int c = at(p);
    switch (state_) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer_ += to_lower(c);
          state_ = State::kScheme;
        } else {
          state_ = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += to_lower(c);
        } else if (c == ':') {
          set_scheme(std::move(buffer_));
          buffer_.clear();
          if (is_file()) {
            state_ = State::kFile;
          } else if (special_ && base_ && base_->scheme == url_.scheme) {
            state_ = State::kSpecialRelativeOrAuthority;
          } else if (special_) {
            state_ = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state_ = State::kPathOrAuthority;
            ++p;
          } else {
            url_.opaque_path.emplace();
            state_ = State::kOpaquePath;
          }
        } else {
          buffer_.clear();
          state_ = State::kNoScheme;
          p = -1;
        }
        break;

      case State::kNoScheme:
        if (!base_ || (base_->opaque_path && c != '#')) {
          return error("missing-scheme-non-relative-URL");
        }
        if (base_->opaque_path) {
          set_scheme(base_->scheme);
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          start_fragment();
        } else if (base_->scheme != "file") {
          state_ = State::kRelative;
          --p;
        } else {
          state_ = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state_ = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state_ = State::kAuthority;
        } else {
          state_ = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        set_scheme(base_->scheme);
        if (c == '/' || (special_ && c == '\\')) {
          state_ = State::kRelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            url_.query.reset();
            shorten_path();
            state_ = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special_ && (c == '/' || c == '\\')) {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::kAuthority;
        } else {
          copy_authority_from_base();
          state_ = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (mark_ < 0) mark_ = p;
        while (c != kEof && c != '@' && !ends_authority(c)) c = at(++p);
        if (c == '@') {
          // A second '@' belongs to the user info, as "%40".
          std::string_view userinfo = slice(p);
          if (at_sign_seen_) {
            (password_token_seen_ ? url_.password : url_.username) += "%40";
          }
          at_sign_seen_ = true;
          for (char ch : userinfo) {
            if (ch == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username,
                           static_cast<unsigned char>(ch), detail::kUserinfoSet);
          }
          mark_ = -1;
        } else if (c == kEof || ends_authority(c)) {
          if (at_sign_seen_ && p == mark_) return error("host-missing");
          p = mark_ - 1;
          mark_ = -1;
          state_ = State::kHost;
        }
        break;

      case State::kHost:
        if (mark_ < 0) mark_ = p;
        while (c != kEof && c != ':' && c != '[' && c != ']' && !ends_authority(c)) c = at(++p);
        if (c == ':' && !inside_brackets_) {
          if (p == mark_) return error("host-missing");
          auto host = detail::parse_host(slice(p), !special_);
          if (!host) return Error{host.error()};
          url_.host = std::move(*host);
          mark_ = -1;
          state_ = State::kPort;
        } else if (c == kEof || ends_authority(c)) {
          const std::string_view text = slice(p);
          --p;
          if (special_ && text.empty()) return error("host-missing");
          auto host = detail::parse_host(text, !special_);
          if (!host) return Error{host.error()};
          url_.host = std::move(*host);
          mark_ = -1;
          state_ = State::kPathStart;
        } else if (c == '[') {
          inside_brackets_ = true;
        } else if (c == ']') {
          inside_brackets_ = false;
        }
        break;

      case State::kPort:
        if (mark_ < 0) mark_ = p;
        while (is_digit(c)) c = at(++p);
        if (c == kEof || ends_authority(c)) {
          if (p > mark_) {
            uint32_t port = 0;
            for (char digit : slice(p)) {
              port = port * 10 + static_cast<uint32_t>(digit - '0');
              if (port > 65535) return error("port-out-of-range");
            }
            if (default_port(url_.scheme) == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<uint16_t>(port);
            }
          }
          mark_ = -1;
          state_ = State::kPathStart;
          --p;
        } else {
          return error("port-invalid");
        }
        break;

      case State::kFile:
        set_scheme("file");
        url_.host.emplace();
        if (c == '/' || c == '\\') {
          state_ = State::kFileSlash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            url_.query.reset();
            if (!starts_with_drive_letter(p)) {
              shorten_path();
            } else {
              url_.path.clear();
            }
            state_ = State::kPath;
            --p;
          }
        } else {
          state_ = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::kFileHost;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_drive_letter(p) && !base_->path.empty() &&
                is_normalized_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state_ = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (mark_ < 0) mark_ = p;
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view text = slice(p);
          --p;
          mark_ = -1;
          if (is_drive_letter(text)) {
            // "file://C|/": the drive letter is the first path segment, not a host.
            buffer_.assign(text);
            state_ = State::kPath;
          } else if (text.empty()) {
            url_.host.emplace();
            state_ = State::kPathStart;
          } else {
            auto host = detail::parse_host(text, false);
            if (!host) return Error{host.error()};
            if (*host == "localhost") host->clear();
            url_.host = std::move(*host);
            state_ = State::kPathStart;
          }
        }
        break;

      case State::kPathStart:
        if (special_) {
          url_.path.reserve(4);
          state_ = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          state_ = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special_ && c == '\\');
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot(buffer_)) {
            if (!slash) url_.path.emplace_back();
          } else {
            if (is_file() && url_.path.empty() && is_drive_letter(buffer_)) buffer_[1] = ':';
            url_.path.push_back(buffer_);
          }
          buffer_.clear();
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          }
        } else {
          // The rest of the segment at once.
          std::ptrdiff_t end = p + 1;
          while (end < n && !ends_segment(in_[end])) ++end;
          append_encoded(buffer_, in_.substr(p, end - p), detail::kPathSet);
          p = end - 1;
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c == ' ') {
          const int next = at(p + 1);
          *url_.opaque_path += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != kEof) {
          std::ptrdiff_t end = p + 1;
          while (end < n && in_[end] != '?' && in_[end] != '#' && in_[end] != ' ') ++end;
          append_encoded(*url_.opaque_path, in_.substr(p, end - p), detail::kC0ControlSet);
          p = end - 1;
        }
        break;

      case State::kQuery:
        if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          const size_t hash = in_.find('#', static_cast<size_t>(p));
          const auto end = hash == std::string_view::npos ? n : static_cast<std::ptrdiff_t>(hash);
          append_encoded(*url_.query, in_.substr(p, end - p),
                         special_ ? detail::kSpecialQuerySet : detail::kQuerySet);
          p = end - 1;
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          append_encoded(*url_.fragment, in_.substr(p), detail::kFragmentSet);
          p = n - 1;
        }
        break;
    }
    if (p >= n) break;
  }
  return std::move(url_);
}

bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

constexpr uint8_t kTabOrNewline = 1;
constexpr uint8_t kNonAscii = 2;
constexpr std::array<uint8_t, 256> kInputClass = [] {
  std::array<uint8_t, 256> table{};
  table['\t'] = table['\n'] = table['\r'] = kTabOrNewline;
  for (int c = 0x80; c < 0x100; ++c) table[c] = kNonAscii;
  return table;
}();

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "https" || scheme == "http" || scheme == "file" || scheme == "wss" ||
         scheme == "ws" || scheme == "ftp";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  size_t size = 0;
  for (const auto& segment : path) size += segment.size() + 1;
  out.reserve(size);
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out;
  out.reserve(scheme.size() + 3 + username.size() + password.size() + (host ? host->size() : 0) +
              16 + (query ? query->size() : 0) + (fragment ? fragment->size() : 0));
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from reading back with a host.
    out += "/.";
  }
  out += pathname();
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp") {
    std::string out = scheme + "://" + host.value_or("");
    if (port) out += ":" + std::to_string(*port);
    return out;
  }
  return "null";
}

Result<Url> parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  size_t begin = 0;
  size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);

  uint8_t seen = 0;
  for (char c : input) seen |= kInputClass[static_cast<unsigned char>(c)];
  const bool tab_or_newline = seen & kTabOrNewline;
  const bool non_ascii = seen & kNonAscii;
  std::string cleaned;
  if (tab_or_newline) {
    cleaned.reserve(input.size());
    for (char c : input) {
      if (!is_tab_or_newline(c)) cleaned += c;
    }
    input = cleaned;
  }
  if (non_ascii && !is_utf8(input)) {
    cleaned = utf8_lossy(input);
    input = cleaned;
  }
  return Parser(input, base).run();
}

}  // namespace velto::url
