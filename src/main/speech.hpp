#pragma once
// Speech through the command-line client "spd-say", found with "which".

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace velto::shell {

inline constexpr std::string_view kSpeechEngine = "spd-say";
inline constexpr size_t kMaxSpokenChars = 400;

// "spd-say" when "which spd-say" exits with 0.
std::optional<std::string> find_tts_engine();

// The probe that tts_available makes once; only the main thread touches it.
struct TtsProbe {
  bool probed = false;
  bool engine_found = false;
};
TtsProbe& process_tts_probe();

// The "-r" value: (clamp(rate, 0.1, 2) - 1) x 100 rounded half away from zero, -100..100.
std::string speech_rate_arg(std::optional<float> rate);
// The part of a language tag before its first "-" or "_".
std::string speech_language_arg(std::string_view lang);
// The first `count` Unicode scalar values of the text.
std::string first_scalars(std::string_view text, size_t count);
bool is_blank(std::string_view text);

bool tts_available(TtsProbe& probe);
Result<Json> tts_speak(const std::string& text, const std::optional<std::string>& lang,
                       std::optional<float> rate);
Json tts_stop();

}  // namespace velto::shell
