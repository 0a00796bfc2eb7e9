/*
 * Answers requests of the local scheme from a table of Brotli streams. An address is cut down to
 * its path, percent-decoded and turned into four candidate names; each is normalised to a key,
 * searched for in table order and, when found, decompressed anew for that request. The last
 * candidate is the index page, so an unknown path or a foreign address gets that page instead of
 * an error. The overloads that take a table do the work, and the others pass them the embedded
 * one.
 */
#include "context/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include "common/fatal.hpp"
#include "common/text.hpp"

namespace velto::context {

// Written by the build from the files of assets/ (assets/module.cmake).
extern const std::array<AssetEntry, 4> kEmbeddedAssets;

namespace {

// What follows the local origin, without query and fragment; empty off the local origin.
std::string_view local_path(std::string_view address) {
  // Query and fragment are cut before percent-decoding, so an encoded "%3F" or "%23" stays part of
  // the name.
  address = address.substr(0, address.find_first_of("?#"));
  if (!address.starts_with(kLocalOrigin)) return {};
  std::string_view path = address.substr(kLocalOrigin.size());
  if (!path.empty() && path.front() != '/') return {};  // "velto://localhostx/..."
  return path;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

// Drops empty and "." components, so "a//./b/" becomes "/a/b" and an empty path "/". A ".." is
// kept as an ordinary name, because keys are only compared with table entries.
std::string asset_key(std::string_view path) {
  std::string key = "/";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      key += component;
      key += '/';
    }
    start = end + 1;
  }
  if (key.size() > 1) key.pop_back();
  return key;
}

std::optional<std::string> brotli_decode(std::span<const uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) fatal("brotli: cannot allocate a decoder");
  // The lower bound of 256 keeps the doubling below working for empty input, where a size of zero
  // would stay zero.
  std::string out(std::max<size_t>(stored.size(), 256), '\0');
  size_t written = 0;
  size_t available_in = stored.size();
  const uint8_t* next_in = stored.data();
  for (;;) {
    size_t available_out = out.size() - written;
    // Computed again on each pass, because resize may move the buffer.
    auto* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    // available_out is the unused rest of the whole buffer, so this is the total written so far,
    // not just this pass's share.
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    // A truncated stream asks for more input; bytes after the last block are not ours either.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    out.resize(written);
    return out;
  }
}

// A stream that does not decode looks the same as a miss, so serve_local goes on to its next
// candidate.
std::optional<std::string> asset_get(std::string_view key, std::span<const AssetEntry> table) {
  for (const AssetEntry& entry : table)
    if (entry.key == key) return brotli_decode(entry.stored);
  return std::nullopt;
}

std::optional<std::string> asset_get(std::string_view key) {
  return asset_get(key, kEmbeddedAssets);
}

std::string_view asset_content_type(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".png")) return "image/png";
  if (key.ends_with(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

std::optional<AssetResponse> serve_local(std::string_view address,
                                         std::span<const AssetEntry> table) {
  std::string_view raw = local_path(address);
  // Without this, "/docs/" would try "docs/.html" instead of "docs.html".
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(raw));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // For "/splash" the key "/splash" misses and "/splash.html" is found. The content type comes
  // from the key that matched, not from the address, so the answer is "text/html".
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    std::string key = asset_key(candidate);
    if (auto body = asset_get(key, table))
      return AssetResponse{std::move(*body), std::string(asset_content_type(key))};
  }
  return std::nullopt;
}

AssetResponse serve_local(std::string_view address) {
  auto response = serve_local(address, kEmbeddedAssets);
  if (!response) fatal("assets: the embedded placeholder page does not decode");
  return std::move(*response);
}

std::span<const AssetEntry> asset_table() { return kEmbeddedAssets; }

}  // namespace velto::context
