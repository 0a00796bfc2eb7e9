#pragma once
// The names the command dispatcher answers, in the order of its table, each with its kind.

#include <array>
#include <string_view>

namespace velto::shell {

// sync: runs on the main thread and answers before the dispatcher returns.
// async: spawned on the async runtime; answers later.
enum class CommandKind { sync, async };

struct CommandName {
  std::string_view name;
  CommandKind kind;
};

extern const std::array<CommandName, 76> kCommandNames;

// The entry whose name equals `name` byte for byte (no trimming, no case folding), or nullptr.
const CommandName* find_command(std::string_view name);

}  // namespace velto::shell
