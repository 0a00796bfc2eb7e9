#include "platform/nftables.hpp"

#include <nftables/libnftables.h>

#include <memory>

#include "common/text.hpp"

namespace velto::platform {

Result<Json> nft_run(const Json& commands) {
  std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)> ctx(nft_ctx_new(NFT_CTX_DEFAULT),
                                                        nft_ctx_free);
  if (!ctx) return error("nftables: no context");
  // The JSON output flag is also what makes the library parse its input as JSON.
  nft_ctx_output_set_flags(ctx.get(), NFT_CTX_OUTPUT_JSON | NFT_CTX_OUTPUT_HANDLE);
  if (nft_ctx_buffer_output(ctx.get()) != 0 || nft_ctx_buffer_error(ctx.get()) != 0)
    return error("nftables: no buffers");
  const std::string text = to_json_text(commands);
  if (nft_run_cmd_from_buffer(ctx.get(), text.c_str()) != 0) {
    const char* err = nft_ctx_get_error_buffer(ctx.get());
    std::string message = utf8_lossy(trim_unicode(err ? err : ""));
    return error(message.empty() ? "nftables: command failed" : "nftables: " + message);
  }
  const char* out = nft_ctx_get_output_buffer(ctx.get());
  if (!out || !*out) return Json(nullptr);
  Json parsed = Json::parse(out, nullptr, false);
  if (parsed.is_discarded()) return error("nftables: unreadable output");
  return parsed;
}

Result<std::vector<std::string>> nft_rule_names() {
  auto listed = nft_run(Json{{"nftables", Json::array({Json{{"list", {{"ruleset", nullptr}}}}})}});
  if (!listed) return error(listed.error());
  std::vector<std::string> out;
  if (!listed->is_object() || !listed->contains("nftables") || !(*listed)["nftables"].is_array())
    return out;
  auto text = [](const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return std::string();
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  for (const Json& item : (*listed)["nftables"]) {
    if (!item.is_object() || !item.contains("rule") || !item["rule"].is_object()) continue;
    const Json& rule = item["rule"];
    std::string name = text(rule, "comment");
    if (name.empty())
      name = text(rule, "family") + " " + text(rule, "table") + " " + text(rule, "chain") +
             " handle " + text(rule, "handle");
    out.push_back("Rule Name: " + name);
  }
  return out;
}

Json nft_inbound_rule(const std::string& name, bool allow, std::optional<uint16_t> port) {
  // Only new connections: those already set up, the panel's own among them, keep working.
  Json expr = Json::array(
      {{{"match", {{"op", "!="}, {"left", {{"meta", {{"key", "iifname"}}}}}, {"right", "lo"}}}},
       {{"match", {{"op", "in"}, {"left", {{"ct", {{"key", "state"}}}}}, {"right", "new"}}}}});
  if (port) {
    expr.push_back({{"match",
                     {{"op", "=="},
                      {"left", {{"meta", {{"key", "l4proto"}}}}},
                      {"right", {{"set", Json::array({"tcp", "udp"})}}}}}});
    expr.push_back({{"match",
                     {{"op", "=="},
                      {"left", {{"payload", {{"protocol", "th"}, {"field", "dport"}}}}},
                      {"right", *port}}}});
  }
  expr.push_back({{allow ? "accept" : "drop", nullptr}});
  const Json table = {{"family", kNftFamily}, {"name", kNftTable}};
  const Json chain = {{"family", kNftFamily}, {"table", kNftTable}, {"name", kNftChain},
                      {"type", "filter"},     {"hook", "input"},    {"prio", 0},
                      {"policy", "accept"}};
  const Json rule = {{"family", kNftFamily}, {"table", kNftTable}, {"chain", kNftChain},
                     {"comment", name},      {"expr", std::move(expr)}};
  return Json{{"nftables", Json::array({Json{{"add", {{"table", table}}}},
                                        Json{{"add", {{"chain", chain}}}},
                                        Json{{"add", {{"rule", rule}}}}})}};
}

std::optional<std::string> nft_rule_name_too_long(std::string_view name) {
  if (name.size() <= kNftCommentMaxBytes) return std::nullopt;
  return "rule name too long: " + std::to_string(name.size()) + " bytes (at most " +
         std::to_string(kNftCommentMaxBytes) + ")";
}

Status nft_add_inbound_rule(const std::string& name, bool allow, std::optional<uint16_t> port) {
  if (auto refused = nft_rule_name_too_long(name)) return error(*refused);
  // The library cuts a comment at a NUL and refuses control characters poorly: keep them out.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return error("nftables: control character in the rule name");
  auto done = nft_run(nft_inbound_rule(name, allow, port));
  if (!done) return error(done.error());
  return ok_status();
}

}  // namespace velto::platform
