#pragma once
// The firewall through libnftables. Commands go in as JSON that we write ourselves (the library
// reads any other text as rule syntax); the shell's own rules live in the table "inet velto".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace velto::platform {

inline constexpr const char* kNftFamily = "inet";
inline constexpr const char* kNftTable = "velto";
inline constexpr const char* kNftChain = "input";

// The longest rule comment nftables keeps, in bytes. The library does not check it for JSON
// input and ends the process on a much longer one, so longer names never reach it.
inline constexpr size_t kNftCommentMaxBytes = 128;

// Runs one {"nftables": [...]} document; answers the library's JSON output (null when it printed
// nothing) or its error text.
Result<Json> nft_run(const Json& commands);

// One line per rule of the whole ruleset, "Rule Name: " followed by the rule's comment, or by
// "<family> <table> <chain> handle <n>" for a rule without one.
Result<std::vector<std::string>> nft_rule_names();

// The document that adds an inbound rule to our table (the table and its input chain made when
// missing): accept or drop new connections that do not come in through loopback, for TCP and
// UDP to `port` when one is given, else of every protocol; `name` is the rule's comment.
Json nft_inbound_rule(const std::string& name, bool allow, std::optional<uint16_t> port);

// "rule name too long: N bytes (at most 128)" for a name longer than kNftCommentMaxBytes.
std::optional<std::string> nft_rule_name_too_long(std::string_view name);

// Refuses a name that is too long or holds a control character before the library sees it.
Status nft_add_inbound_rule(const std::string& name, bool allow, std::optional<uint16_t> port);

}  // namespace velto::platform
