#pragma once
// The message that the host's page script posts for one call, and the per-process invoke key.

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "host/api.hpp"

namespace velto::host {

// The answer to a message that is not of our shape.
inline constexpr std::string_view kInvalidMessageText = "invalid invoke message";

// How deep a message may nest arrays and objects (the envelope itself is the first level).
inline constexpr int kMaxMessageDepth = 128;

struct InvokeMessage {
  std::string key;
  std::string command;
  Payload payload;  // "args" (any JSON; {} when absent) or "bytes" (base64) decoded
};

// Parses {"key":"..","cmd":"..","args":<json>} or {"key":"..","cmd":"..","bytes":"<base64>"}.
// Other members are ignored. Lone surrogate escapes and invalid UTF-8 become U+FFFD. Anything
// else, or nesting deeper than kMaxMessageDepth, fails with kInvalidMessageText.
Result<InvokeMessage> parse_invoke_message(std::string_view text);

// JSON text with every lone surrogate escape (\ud800 without a low surrogate after it, or a low
// one alone) replaced by \ufffd; other text is unchanged.
std::string replace_lone_surrogates(std::string_view json);

// 20 characters of [A-Za-z0-9] from the system's random source.
std::string make_invoke_key();

// Compares without an early exit, so the time taken does not tell where they differ.
bool keys_equal(std::string_view a, std::string_view b);

// Strict standard base64 (padding optional); nullopt when the text is not base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace velto::host
