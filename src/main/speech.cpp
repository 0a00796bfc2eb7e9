#include "main/speech.hpp"

#include <unicode/uchar.h>

#include <cmath>
#include <vector>

#include "main/script_text.hpp"
#include "platform/process.hpp"

namespace velto::shell {

std::optional<std::string> find_tts_engine() {
  auto run = platform::run_program("which", {std::string(kSpeechEngine)}, {.inherit_stdin = true});
  if (run && run->success()) return std::string(kSpeechEngine);
  return std::nullopt;
}

TtsProbe& process_tts_probe() {
  static TtsProbe probe;
  return probe;
}

std::string speech_rate_arg(std::optional<float> rate) {
  float r = rate.value_or(1.0f);
  if (r < 0.1f) r = 0.1f;
  if (r > 2.0f) r = 2.0f;
  const float scaled = std::round((r - 1.0f) * 100.0f);
  int n = std::isnan(scaled) ? 0 : static_cast<int>(scaled);
  if (n < -100) n = -100;
  if (n > 100) n = 100;
  return std::to_string(n);
}

std::string speech_language_arg(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::string first_scalars(std::string_view text, size_t count) {
  const std::u32string chars = decode_utf8(text);
  std::string out;
  for (size_t i = 0; i < chars.size() && i < count; ++i) append_utf8(out, chars[i]);
  return out;
}

bool is_blank(std::string_view text) {
  for (const char32_t c : decode_utf8(text))
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) return false;
  return true;
}

bool tts_available(TtsProbe& probe) {
  if (!probe.probed) {
    probe.engine_found = find_tts_engine().has_value();
    probe.probed = true;
  }
  return probe.engine_found;
}

namespace {

void cancel_speech(const std::string& engine) {
  (void)platform::run_program(engine, {"-C"}, {.inherit_stdin = true});
}

}  // namespace

Result<Json> tts_speak(const std::string& text, const std::optional<std::string>& lang,
                       std::optional<float> rate) {
  const auto engine = find_tts_engine();
  if (!engine) return error("no tts backend");
  const std::string cut = first_scalars(text, kMaxSpokenChars);
  if (is_blank(cut)) return Json(nullptr);
  cancel_speech(*engine);

  std::vector<std::string> args = {"-r", speech_rate_arg(rate)};
  if (lang) {
    args.push_back("-l");
    args.push_back(speech_language_arg(*lang));
  }
  args.push_back("--");
  args.push_back(cut);
  auto started =
      platform::spawn_detached(*engine, args, {.inherit_stdin = true, .discard_output = true});
  if (!started) return error(started.error());
  return Json(nullptr);
}

Json tts_stop() {
  if (const auto engine = find_tts_engine()) cancel_speech(*engine);
  return Json(nullptr);
}

}  // namespace velto::shell
