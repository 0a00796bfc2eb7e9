#pragma once
// The message that the host's page script posts for one call, and the per-process invoke key.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "host/api.hpp"

namespace velto::host {

// The answer to a message that is not of our shape.
inline constexpr std::string_view kInvalidMessageText = "invalid invoke message";

// How deep the values of a message may nest arrays and objects below its envelope.
inline constexpr int kMaxMessageDepth = 128;

// The largest message the host reads: 16 MiB, well above the largest call the shell's own
// pages make (a 2 MiB store chunk is about 2.8 MB of base64).
inline constexpr size_t kMaxMessageBytes = size_t{16} << 20;

// "invoke message too large: N bytes (at most 16777216)"
std::string message_too_large_text(size_t bytes);

struct InvokeMessage {
  std::string command;
  Payload payload;  // "args" (any JSON; {} when absent) or "bytes" (base64) decoded
};

// A message read up to its payload: the whole text is checked (JSON, nesting) in one linear pass
// that keeps the command and builds the payload only for a command let in, so a call can be
// refused before its arguments cost anything.
class InvokeEnvelope {
 public:
  std::string command;

  // The payload ("args" as JSON, "bytes" decoded): the one built in the first pass, else from a
  // second linear pass. Once.
  Result<Payload> payload();

 private:
  friend struct EnvelopeReader;
  std::string_view text() const { return mended_ ? std::string_view(own_) : given_; }

  std::string_view given_;  // the caller's text, which must outlive the envelope
  std::string own_;         // the text with invalid UTF-8 and lone surrogates replaced
  bool mended_ = false;
  bool has_args_ = false;
  bool has_bytes_ = false;
  std::optional<Payload> built_;
};

// Reads {"cmd":"..","args":<json>} or {"cmd":"..","bytes":"<base64>"}.
// Other members are ignored; of a repeated member the last counts. Lone surrogate escapes and
// invalid UTF-8 become U+FFFD. Anything else, or nesting deeper than kMaxMessageDepth (the pass
// stops at the first level past it), fails with kInvalidMessageText. No size limit here: that
// is the caller's (kMaxMessageBytes). The payload is built in the same pass when `admit`, asked
// with the command read so far as the payload begins, says yes (and that command is the one
// that counts); otherwise payload() reads it later.
Result<InvokeEnvelope> read_invoke_envelope(
    std::string_view text, const std::function<bool(std::string_view command)>& admit = nullptr);

// The envelope and its payload in one call, with the same rules.
Result<InvokeMessage> parse_invoke_message(std::string_view text);

// JSON text with every lone surrogate escape (\ud800 without a low surrogate after it, or a low
// one alone) replaced by \ufffd; other text is unchanged.
std::string replace_lone_surrogates(std::string_view json);

// The JSON text of an answer, the bytes to_json_text writes; long plain strings are copied at once.
std::string answer_json_text(const Json& value);

// 20 characters of [A-Za-z0-9] from the system's random source.
std::string make_invoke_key();

// Compares without an early exit, so the time taken does not tell where they differ.
bool keys_equal(std::string_view a, std::string_view b);

// Strict standard base64 (padding optional); nullopt when the text is not base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace velto::host
