#include "platform/code_signature.hpp"

#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "installer_signers.hpp"
#include "platform/private_folder.hpp"
#include "platform/process.hpp"

namespace velto::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotSigned = "signature check failed: not signed by an accepted signer";
constexpr const char* kNoSigner = "signature check failed: no accepted signer for this kind";
constexpr const char* kNoVerifier = "signature check failed: verifier not available";
constexpr const char* kNoKind = "signature check failed: no verifier for this kind";

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const size_t cut = text.find(';');
    std::string_view item = text.substr(0, cut);
    if (!item.empty()) out.emplace_back(item);
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return out;
}

bool has_suffix(const std::string& lower, std::string_view suffix) {
  return lower.size() >= suffix.size() &&
         std::string_view(lower).substr(lower.size() - suffix.size()) == suffix;
}

bool verifier_present(const std::string& program) {
  return !program.empty() && program[0] == '/' && ::access(program.c_str(), X_OK) == 0;
}

// The verifiers start helpers of their own (debsig-verify runs gpg): only the system's.
const RunOptions kVerifierRun{.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"}};

Status verify_authenticode(const fs::path& file, const AcceptedSigners& signers) {
  if (signers.authenticode_ca_file.empty() || signers.authenticode_leaf_sha256.empty())
    return error(kNoSigner);
  if (!verifier_present(signers.osslsigncode)) return error(kNoVerifier);
  for (const std::string& leaf : signers.authenticode_leaf_sha256) {
    auto run = run_program(signers.osslsigncode,
                           {"verify", "-in", file.string(), "-CAfile", signers.authenticode_ca_file,
                            "-ignore-cdp", "-require-leaf-hash", "sha256:" + leaf},
                           kVerifierRun);
    if (!run) return error(kNoVerifier);
    if (run->success()) return ok_status();
  }
  return error(kNotSigned);
}

Status verify_deb(const fs::path& file, const AcceptedSigners& signers) {
  if (signers.debsig_policies_dir.empty() || signers.debsig_keyrings_dir.empty())
    return error(kNoSigner);
  if (!verifier_present(signers.debsig_verify)) return error(kNoVerifier);
  auto run = run_program(signers.debsig_verify, {"--quiet", "--policies-dir", signers.debsig_policies_dir,
                                         "--keyrings-dir", signers.debsig_keyrings_dir,
                                         file.string()},
                         kVerifierRun);
  if (!run) return error(kNoVerifier);
  return run->success() ? ok_status() : Status(error(kNotSigned));
}

struct Range {
  uint64_t offset = 0, size = 0;
};

template <class T>
T read_le(const std::string& bytes, size_t at) {
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;  // x86-64 and every target we build for are little-endian
}

// The file offsets of the named sections of a 64-bit little-endian ELF file.
std::optional<std::pair<Range, Range>> appimage_sections(std::ifstream& in, uint64_t file_size) {
  std::string header(64, '\0');
  if (!in.read(header.data(), 64)) return std::nullopt;
  if (header.compare(0, 4, "\x7f" "ELF") != 0 || header[4] != 2 || header[5] != 1)
    return std::nullopt;
  if (header.compare(8, 3, std::string("AI\x02", 3)) != 0) return std::nullopt;
  const auto shoff = read_le<uint64_t>(header, 0x28);
  const auto shentsize = read_le<uint16_t>(header, 0x3a);
  const auto shnum = read_le<uint16_t>(header, 0x3c);
  const auto shstrndx = read_le<uint16_t>(header, 0x3e);
  if (shentsize != 64 || shnum == 0 || shstrndx >= shnum) return std::nullopt;
  if (shoff > file_size || uint64_t(shnum) * 64 > file_size - shoff) return std::nullopt;
  std::string table(size_t(shnum) * 64, '\0');
  in.seekg(static_cast<std::streamoff>(shoff));
  if (!in.read(table.data(), static_cast<std::streamsize>(table.size()))) return std::nullopt;
  auto section = [&](size_t i) {
    return Range{read_le<uint64_t>(table, i * 64 + 0x18), read_le<uint64_t>(table, i * 64 + 0x20)};
  };
  const Range names = section(shstrndx);
  if (names.offset > file_size || names.size > file_size - names.offset || names.size > (1 << 20))
    return std::nullopt;
  std::string strtab(names.size, '\0');
  in.seekg(static_cast<std::streamoff>(names.offset));
  if (!in.read(strtab.data(), static_cast<std::streamsize>(strtab.size()))) return std::nullopt;
  std::optional<Range> sig, key;
  for (size_t i = 0; i < shnum; ++i) {
    const auto name_at = read_le<uint32_t>(table, i * 64);
    if (name_at >= strtab.size()) continue;
    const std::string name(strtab.c_str() + name_at);
    const Range r = section(i);
    if (r.offset > file_size || r.size > file_size - r.offset) return std::nullopt;
    if (name == ".sha256_sig") {
      if (sig) return std::nullopt;
      sig = r;
    } else if (name == ".sig_key") {
      if (key) return std::nullopt;
      key = r;
    }
  }
  if (!sig || !key || sig->size == 0 || sig->size > 65536) return std::nullopt;
  return std::make_pair(*sig, *key);
}

bool overlaps(uint64_t at, uint64_t n, const Range& r) {
  return at < r.offset + r.size && r.offset < at + n;
}

// SHA-256 (hex) of the file with both ranges read as zeros.
std::optional<std::string> zeroed_sha256(std::ifstream& in, const Range& a, const Range& b) {
  in.clear();
  in.seekg(0);
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  std::string buffer(1 << 16, '\0');
  uint64_t at = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<uint64_t>(in.gcount());
    if (n == 0) break;
    for (const Range* r : {&a, &b})
      if (overlaps(at, n, *r)) {
        const uint64_t from = std::max(at, r->offset), to = std::min(at + n, r->offset + r->size);
        std::memset(buffer.data() + (from - at), 0, to - from);
      }
    g_checksum_update(sum, reinterpret_cast<const guchar*>(buffer.data()), n);
    at += n;
  }
  const bool failed = in.bad();
  std::string hex = g_checksum_get_string(sum);
  g_checksum_free(sum);
  if (failed) return std::nullopt;
  return hex;
}

// A private folder removed with what it holds.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (temp_folder() / "velto-verify-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Status verify_appimage(const fs::path& file, const AcceptedSigners& signers) {
  if (signers.appimage_keyring.empty()) return error(kNoSigner);
  if (!verifier_present(signers.gpgv)) return error(kNoVerifier);
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  if (ec) return error(kNotSigned);
  std::ifstream in(file, std::ios::binary);
  if (!in) return error(kNotSigned);
  auto sections = appimage_sections(in, size);
  if (!sections) return error(kNotSigned);
  const auto [sig_range, key_range] = *sections;
  std::string signature(sig_range.size, '\0');
  in.seekg(static_cast<std::streamoff>(sig_range.offset));
  if (!in.read(signature.data(), static_cast<std::streamsize>(signature.size())))
    return error(kNotSigned);
  std::erase(signature, '\0');
  if (signature.empty()) return error(kNotSigned);
  auto digest = zeroed_sha256(in, sig_range, key_range);
  if (!digest) return error(kNotSigned);

  ScratchFolder scratch;
  if (scratch.path().empty()) return error(kNoVerifier);
  const fs::path sig_file = scratch.path() / "sig.asc", digest_file = scratch.path() / "digest";
  if (!create_empty_file(sig_file) || !append_to_file(sig_file, signature) ||
      !create_empty_file(digest_file) || !append_to_file(digest_file, *digest))
    return error(kNoVerifier);
  auto run = run_program(signers.gpgv, {"--homedir", scratch.path().string(), "--keyring",
                                 signers.appimage_keyring, sig_file.string(), digest_file.string()},
                         kVerifierRun);
  if (!run) return error(kNoVerifier);
  return run->success() ? ok_status() : Status(error(kNotSigned));
}

}  // namespace

const AcceptedSigners& build_signers() {
  static const AcceptedSigners signers{
      .authenticode_ca_file = VELTO_AUTHENTICODE_CA_FILE_TEXT,
      .authenticode_leaf_sha256 = split_list(VELTO_AUTHENTICODE_LEAF_SHA256_TEXT),
      .debsig_policies_dir = VELTO_DEBSIG_POLICIES_DIR_TEXT,
      .debsig_keyrings_dir = VELTO_DEBSIG_KEYRINGS_DIR_TEXT,
      .appimage_keyring = VELTO_APPIMAGE_KEYRING_TEXT,
  };
  return signers;
}

Status verify_installer(const fs::path& file, const AcceptedSigners& signers) {
  std::string lower = file.filename().string();
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (has_suffix(lower, ".exe") || has_suffix(lower, ".msi")) return verify_authenticode(file, signers);
  if (has_suffix(lower, ".deb")) return verify_deb(file, signers);
  if (has_suffix(lower, ".appimage")) return verify_appimage(file, signers);
  return error(kNoKind);
}

}  // namespace velto::platform
