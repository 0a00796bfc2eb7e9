#include <gtest/gtest.h>

#include <set>
#include <string>

#include "main/command_names.hpp"

namespace velto::shell {
namespace {

TEST(CommandNames, ThirteenAsyncCommandsAndTheRestSync) {
  std::set<std::string> async;
  for (const auto& entry : kCommandNames)
    if (entry.kind == CommandKind::async) async.emplace(entry.name);
  EXPECT_EQ(async,
            (std::set<std::string>{"velto_window_ctl", "velto_open_window", "velto_signin_forget",
                                   "velto_signin_forget_here", "velto_signin_mint",
                                   "velto_signin_share", "velto_rd_start", "velto_rd_set_password",
                                   "velto_rd_new_password", "velto_rd_info", "velto_halvek_install",
                                   "velto_halvek_installed", "velto_update_install"}));
  EXPECT_EQ(kCommandNames.front().name, "velto_window_ctl");
  EXPECT_EQ(kCommandNames[53].name, "status");
  EXPECT_EQ(kCommandNames.back().name, "av_quarantine_delete");
}

TEST(CommandNames, FindsEveryNameAndOnlyWholeNames) {
  for (const auto& entry : kCommandNames) {
    // A copy, so that the match is by content and not by address.
    std::string name(entry.name);
    EXPECT_EQ(find_command(name), &entry) << name;
  }
  for (const char* miss : {"TTS_SPEAK", "tts_speak ", " tts_speak", "tts_spea", "tts_speakx", "",
                           "velto_gate", "velto_halvek_installedx", "morv_devtools", "a", "zzz"})
    EXPECT_EQ(find_command(miss), nullptr) << miss;
}

}  // namespace
}  // namespace velto::shell
