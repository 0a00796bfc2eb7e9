// Connections from real sockets and the kernel's table text; firewall rules through libnftables
// in the private network namespace of the test desktop (never the machine's own).

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main/dispatcher.hpp"
#include "platform/connections.hpp"
#include "platform/nftables.hpp"
#include "platform/process.hpp"
#include "security_suite/commands.hpp"
#include "support/host_double.hpp"

namespace velto::security {
namespace {

using platform::parse_proc_net_tcp;
using platform::TcpSocket;

// The kernel prints an IPv4 address as one hex word in the machine's byte order, so on a
// little-endian machine 0100007F reads backwards as 127.0.0.1. The port is plain hex: 1F90 is
// 8080, C350 is 50000 and 01BB is 443.
TEST(ProcNetTcp, ParsesAddressesStatesAndInodes) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4242 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0200000A:C350 04030201:01BB 01 00000000:00000000 02:000A7B2B 00000000  1000        0 777 2 0000000000000000 20 4 30 10 -1\n"
      "   2: 0100007F:0016 0100007F:D431 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0000000000000000\n"
      "   3: garbage line\n"
      "   4: 0100007F:GGGG 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1\n";
  const auto got = parse_proc_net_tcp(v4, false);
  // Five rows give three sockets. The garbage row and the one whose port is not hex are skipped,
  // and neither stops the parse or spoils the rows before it.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].local, "127.0.0.1:8080");
  EXPECT_EQ(got[0].remote, "0.0.0.0:0");
  // The state column is hex as well: 0A is listen, 01 established, 06 time_wait and, in the IPv6
  // table below, 08 close_wait.
  EXPECT_EQ(got[0].state, uint8_t(platform::TcpState::listen));
  EXPECT_EQ(got[0].inode, 4242u);
  EXPECT_EQ(got[1].local, "10.0.0.2:50000");
  EXPECT_EQ(got[1].remote, "1.2.3.4:443");
  EXPECT_EQ(got[1].state, uint8_t(platform::TcpState::established));
  EXPECT_EQ(got[2].state, uint8_t(platform::TcpState::time_wait));

  // An IPv6 address is four such words, each reversed on its own. B80D0120 becomes 2001:0db8 and
  // the last word 01000000 becomes 1, which gives 2001:db8::1; the word FFFF0000 marks an IPv4
  // address mapped into IPv6.
  const std::string v6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:1F90 00000000000000000000000001000000:A000 01 00000000:00000000 00:00000000 00000000     0        0 99 1 0\n"
      "   1: 0000000000000000FFFF00000100007F:0050 0000000000000000FFFF00000200007F:9C40 08 00000000:00000000 00:00000000 00000000     0        0 100 1 0\n"
      "   2: B80D0120000000000000000001000000:01BB 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 101 1 0\n";
  const auto six = parse_proc_net_tcp(v6, true);
  ASSERT_EQ(six.size(), 3u);
  EXPECT_EQ(six[0].local, "[::1]:8080");
  EXPECT_EQ(six[0].remote, "[::1]:40960");
  EXPECT_EQ(six[1].local, "[::ffff:127.0.0.1]:80");
  EXPECT_EQ(six[1].state, uint8_t(platform::TcpState::close_wait));
  EXPECT_EQ(six[2].local, "[2001:db8::1]:443");
  // A v4 text read as v6 (or the other way round) gives nothing.
  EXPECT_TRUE(parse_proc_net_tcp(v4, true).empty());
  // The address widths differ, 8 hex digits against 32, so with the wrong flag no row fits.
  EXPECT_TRUE(parse_proc_net_tcp(v6, false).empty());
}

// The document fw_set_rule hands to the library for an action and a port.
Json set_firewall_rule_document(const std::string& action, std::optional<uint16_t> port) {
  // Only builds the JSON, so tests that use it need neither the private namespace nor the firewall
  // lock.
  return platform::nft_inbound_rule("r", rule_allows(action), port);
}

// Owns one descriptor and closes it at the end of the scope, also when a fatal check leaves the
// test early. A failed socket() leaves -1, which the destructor passes over.
struct Socket {
  int fd;
  explicit Socket(int family) : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// The tests bind to port 0 and let the kernel pick a free one; this reads back which it was, in
// host byte order. sockaddr_storage has room for either family, and ss_family says which one was
// filled in.
uint16_t port_of(int fd) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                      : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
}

// Client, listener and accepted socket all belong to this process, so both ends of a connection
// must be listed with its own pid.
TEST(Connections, EstablishedLoopbackPairsMapToThisProcess) {
  const std::string pid = std::to_string(::getpid());
  Socket listener(AF_INET), client(AF_INET);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener.fd, 4), 0);
  // The same address is used again for the client, now with the port the kernel chose.
  a.sin_port = htons(port_of(listener.fd));
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The server end has to be accepted: until then no process holds a descriptor for it, and its
  // row could not be traced to a pid.
  const int server = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(server, 0);

  Socket listener6(AF_INET6), client6(AF_INET6);
  sockaddr_in6 b{};
  b.sin6_family = AF_INET6;
  b.sin6_addr = in6addr_loopback;
  // IPv6 may be turned off on the machine. Then bind fails, and this half of the test is left out
  // instead of failing.
  const bool v6 = ::bind(listener6.fd, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0 &&
                  ::listen(listener6.fd, 4) == 0;
  int server6 = -1;
  if (v6) {
    b.sin6_port = htons(port_of(listener6.fd));
    ASSERT_EQ(::connect(client6.fd, reinterpret_cast<sockaddr*>(&b), sizeof b), 0);
    server6 = ::accept4(listener6.fd, nullptr, nullptr, SOCK_CLOEXEC);
  }

  // Taken while both ends are still open, as closing one would move the pair out of the
  // established state. The listeners and clients stay open longer because their ports are read
  // below.
  const Json answer = connections_answer();
  ::close(server);
  if (server6 >= 0) ::close(server6);
  EXPECT_EQ(answer["engine"], "netstat");
  const std::string srv = "127.0.0.1:" + std::to_string(port_of(listener.fd));
  const std::string cli = "127.0.0.1:" + std::to_string(port_of(client.fd));
  const auto& list = answer["connections"];
  // One connection gives two entries, one seen from each end, with local and remote swapped.
  EXPECT_NE(std::find(list.begin(), list.end(), Json{{"local", cli}, {"pid", pid}, {"remote", srv}}), list.end()) << list;
  EXPECT_NE(std::find(list.begin(), list.end(), Json{{"local", srv}, {"pid", pid}, {"remote", cli}}), list.end()) << list;
  for (const auto& c : list) EXPECT_NE(c["remote"], "0.0.0.0:0") << "a listener is no connection";
  if (v6) {
    const std::string srv6 = "[::1]:" + std::to_string(port_of(listener6.fd));
    const std::string cli6 = "[::1]:" + std::to_string(port_of(client6.fd));
    EXPECT_NE(std::find(list.begin(), list.end(), Json{{"local", cli6}, {"pid", pid}, {"remote", srv6}}), list.end()) << list;
  }
}

// True only in a network namespace whose one interface is loopback: the test desktop's own, never
// the machine's, whose ruleset these tests must not touch.
bool in_private_network() {
  // The returned array ends with an entry whose name is null, and it has to be freed, so the
  // result is worked out first and returned after that.
  struct if_nameindex* names = ::if_nameindex();
  if (!names) return false;
  // An empty array has a null first name, which makes this false; without the check the loop would
  // run zero times and leave the answer at true.
  bool only_loopback = names[0].if_name && std::string(names[0].if_name) == "lo";
  for (auto* n = names; n->if_name; ++n) only_loopback = only_loopback && std::string(n->if_name) == "lo";
  ::if_freenameindex(names);
  return only_loopback;
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be SetUp itself.
// Both conditions must hold: the session variable and a namespace with nothing but loopback.
#define REQUIRE_PRIVATE_NETWORK()                                             \
  if (!getenv("VELTO_DESKTOP_SESSION") || !in_private_network())              \
  GTEST_SKIP() << "needs the private network namespace of the test desktop"

// Only this fixture's tests touch the ruleset; they run side by side in one namespace, so each
// holds a lock of that namespace while it runs.
struct Firewall : ::testing::Test {
  // Stays -1 when SetUp skips or fails before the file is open, which is how TearDown knows to
  // leave the ruleset alone.
  int lock = -1;
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    struct stat ns;
    // The inode number identifies the network namespace, so processes in the same one arrive at
    // the same lock file.
    ASSERT_EQ(::stat("/proc/self/ns/net", &ns), 0);
    const char* runtime = getenv("XDG_RUNTIME_DIR");  // the session's own, removed after it
    const std::string name = std::string(runtime ? runtime : "/tmp") + "/velto-firewall-" +
                             std::to_string(ns.st_ino) + ".lock";
    lock = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0);
    // Waits until the test that holds the lock is done. Only then is the table dropped, so no
    // running test loses its rules.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    drop_table();
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp too. Past this point the table goes first
    // and the descriptor last, because closing it releases the lock to the next test.
    if (lock < 0) return;
    drop_table();
    ::close(lock);
  }
  // Deleting a table that isn't there is an error, which is the usual case at the start of a test,
  // so the result is ignored.
  static void drop_table() {
    (void)platform::nft_run(Json{{"nftables", {{{"delete", {{"table", {{"family", "inet"}, {"name", "velto"}}}}}}}}});
  }
  // The rules of our table as `nft -j list ruleset` prints them.
  static std::vector<Json> listed_rules() {
    // Reads back through the nft program and not through the library that wrote the rules, so the
    // check has its own view of what the kernel holds.
    auto run = platform::run_program("nft", {"-j", "list", "ruleset"});
    EXPECT_TRUE(run && run->success()) << (run ? run->err : run.error());
    std::vector<Json> out;
    if (!run) return out;
    const Json doc = Json::parse(run->out, nullptr, false);
    // The array mixes tables, chains and rules of the whole namespace; only rules of the table
    // "velto" are kept, in the order listed.
    for (const auto& item : doc.value("nftables", Json::array()))
      if (item.contains("rule") && item["rule"].value("table", "") == "velto") out.push_back(item["rule"]);
    return out;
  }
};

TEST_F(Firewall, AddedRulesAreListedAndReachTheKernelAsData) {
  auto app = std::make_shared<test::FakeApp>();
  app->states().manage(make_security_state());
  auto main = app->add_window("main", "https://x/app/security-suite");
  auto run = [&](const std::string& command, Json args = Json::object()) {
    return test::call(shell::command_dispatcher, command, std::move(args), main);
  };
  // In nft's own command syntax the quotes and the semicolon would end the name and begin a new
  // command. Passed as a JSON string they stay part of the comment.
  const std::string tricky = "web \"8080\"; flush ruleset";
  EXPECT_EQ(run("fw_set_rule", {{"name", tricky}, {"action", "allow"}, {"port", 8080u}}).text,
            test::ok_answer(Json{{"action", "allow"}, {"engine", "netsh"}, {"set", tricky}}).text);
  // Only the exact text "allow" allows, so "Allow" is answered, and set, as a block.
  EXPECT_EQ(run("fw_set_rule", {{"name", "all in"}, {"action", "Allow"}}).json(),
            (Json{{"action", "block"}, {"engine", "netsh"}, {"set", "all in"}}));
  // A name the library would cut is refused without a change; the answer keeps its shape.
  EXPECT_EQ(run("fw_set_rule", {{"name", std::string("cut\0off", 7)}, {"action", "allow"}}).json()["set"],
            std::string("cut\0off", 7));

  const auto rules = listed_rules();
  // Three calls but two rules: the name with a zero byte added nothing. That name is built with
  // its length, 7, because a plain C string would end at the zero.
  ASSERT_EQ(rules.size(), 2u);
  // Each rule is about new connections from outside: loopback and established ones pass.
  const std::string only_new =
      R"({"match":{"op":"!=","left":{"meta":{"key":"iifname"}},"right":"lo"}},
         {"match":{"op":"in","left":{"ct":{"key":"state"}},"right":"new"}},)";
  EXPECT_EQ(rules[0]["comment"], tricky);
  // The full expression is compared, in order. Matching the protocol against tcp and udp first
  // lets one "th" port match serve both, so a rule with a port needs no second copy.
  EXPECT_EQ(
      rules[0]["expr"],
      Json::parse(
          "[" + only_new +
          R"({"match":{"op":"==","left":{"meta":{"key":"l4proto"}},"right":{"set":["tcp","udp"]}}},
                            {"match":{"op":"==","left":{"payload":{"protocol":"th","field":"dport"}},"right":8080}},
                            {"accept":null}])"));
  EXPECT_EQ(rules[1]["comment"], "all in");
  // Without a port the protocol and port matches are left out, and the verdict follows the two
  // common ones directly.
  EXPECT_EQ(rules[1]["expr"], Json::parse("[" + only_new + R"({"drop":null}])"));

  const Json listed = run("fw_rules").json();
  EXPECT_EQ(listed["engine"], "netsh");
  // fw_rules reads the names back from the rules' comments and puts "Rule Name: " before them.
  EXPECT_EQ(listed["rules"], (Json{{{"name", "Rule Name: " + tricky}}, {{"name", "Rule Name: all in"}}}));
}

TEST_F(Firewall, NamesLongerThanTheCommentLimitAreRefusedBeforeTheLibrary) {
  auto app = std::make_shared<test::FakeApp>();
  app->states().manage(make_security_state());
  auto main = app->add_window("main", "https://x/app/security-suite");
  const std::string e_acute = "\xc3\xa9";
  // The limit is 128 bytes, not characters. The accented letter takes two bytes, so 126 + 2 = 128
  // is kept, while 127 + 2 = 129 is refused although it is only 128 characters long.
  const struct {
    std::string name;
    bool kept;
  } cases[] = {{std::string(127, 'a'), true},
               {std::string(128, 'b'), true},
               {std::string(126, 'c') + e_acute, true},
               {std::string(129, 'd'), false},
               {std::string(127, 'e') + e_acute, false},
               {std::string(253, 'f'), false},
               {std::string(254, 'g'), false},
               {std::string(300, 'h'), false},
               {std::string(4096, 'i'), false}};
  std::vector<std::string> kept;
  for (const auto& c : cases) {
    const auto answer = test::call(shell::command_dispatcher, "fw_set_rule",
                                   {{"name", c.name}, {"action", "block"}, {"port", 9}}, main);
    if (c.kept) {
      kept.push_back(c.name);
      EXPECT_EQ(answer.json(), (Json{{"action", "block"}, {"engine", "netsh"}, {"set", c.name}}));
    } else {
      // The message gives the length in bytes, so 127 letters and the accented one are reported as
      // 129.
      const std::string refused =
          "rule name too long: " + std::to_string(c.name.size()) + " bytes (at most 128)";
      EXPECT_EQ(answer.text, test::error_answer(refused).text);
    }
  }
  std::vector<std::string> listed;
  for (const auto& rule : listed_rules()) listed.push_back(rule.value("comment", ""));
  // Comparing the whole list in order shows both that the three kept names arrived uncut and that
  // the refused ones left no rule behind.
  EXPECT_EQ(listed, kept);
}

// A loopback TCP pair, both ends blocking with a bound on each receive.
struct Pair {
  // The two sockets close themselves; server is a bare descriptor that the destructor closes. It
  // stays -1 if any step of the constructor fails, so a test must check it before using the pair.
  Socket listener{AF_INET}, client{AF_INET};
  int server = -1;
  // GoogleTest's fatal checks can't be used in a constructor, so a failed step simply returns and
  // leaves server at -1.
  Pair() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener.fd, 4) != 0)
      return;
    a.sin_port = htons(port_of(listener.fd));
    // Ten seconds. A firewall that drops packets sends no refusal, so without a bound a failing
    // test would hang instead of reporting.
    const timeval bound{10, 0};
    ::setsockopt(client.fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);  // bounds connect
    if (::connect(client.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    server = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    for (int fd : {client.fd, server})
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  }
  ~Pair() {
    if (server >= 0) ::close(server);
  }
  // Whether one byte sent on `from` arrives on `to`.
  static bool carries(int from, int to) {
    char c = 'x';
    // send succeeds as soon as the byte is in the local buffer, so it is recv that shows whether
    // the byte arrived; on a dropped packet it times out and the result is false. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of a signal that ends the test program.
    return ::send(from, &c, 1, MSG_NOSIGNAL) == 1 && ::recv(to, &c, 1, 0) == 1;
  }
};

TEST_F(Firewall, APortlessBlockLeavesEstablishedAndLoopbackConnectionsAlone) {
  // Opened and tried before the rule exists, so that a failure further down can be put down to the
  // rule.
  Pair before;
  ASSERT_GE(before.server, 0);
  ASSERT_TRUE(Pair::carries(before.client.fd, before.server));
  (void)set_firewall_rule("everything", "block", std::nullopt);
  // Makes sure the block is really in place; with no rule at all the checks below would pass and
  // prove nothing.
  ASSERT_EQ(listed_rules().size(), 1u);
  EXPECT_TRUE(Pair::carries(before.client.fd, before.server));
  EXPECT_TRUE(Pair::carries(before.server, before.client.fd));
  // A connection begun under the block is in state "new", so the exception for established ones
  // doesn't cover it; it gets through because it comes in on loopback.
  Pair after;
  ASSERT_GE(after.server, 0);
  EXPECT_TRUE(Pair::carries(after.client.fd, after.server));
}

// A rule without a comment has no name to show, so it is listed by family, table, chain and
// handle.
TEST_F(Firewall, RulesOfOtherTablesAreListedByTheirPlace) {
  // The order is needed: the chain goes into the table and the rule into the chain. The fixture
  // only drops its own "velto" table, so this one is deleted by the test.
  ASSERT_TRUE(platform::nft_run(Json::parse(R"({"nftables":[
      {"add":{"table":{"family":"ip","name":"velto_other"}}},
      {"add":{"chain":{"family":"ip","table":"velto_other","name":"c"}}},
      {"add":{"rule":{"family":"ip","table":"velto_other","chain":"c","expr":[{"accept":null}]}}}]})")).ok());
  auto names = platform::nft_rule_names();
  (void)platform::nft_run(Json::parse(R"({"nftables":[{"delete":{"table":{"family":"ip","name":"velto_other"}}}]})"));
  // Checked after the delete above, since a fatal failure before it would leave the extra table to
  // later tests.
  ASSERT_TRUE(names.ok()) << names.error();
  // The kernel hands out the handle number, so only the text before it is compared.
  const auto ours = std::count_if(names->begin(), names->end(), [](const std::string& n) {
    return n.starts_with("Rule Name: ip velto_other c handle ");
  });
  EXPECT_EQ(ours, 1);
}

// Other capitals, a trailing space and an empty action all end in drop. Port 0 is a given port and
// not a missing one: the optional holds a value, so the rule still gets its port match.
TEST(NftDocument, RuleFieldsTable) {
  const struct {
    std::string action;
    std::optional<uint16_t> port;
    const char* verdict;
  } cases[] = {{"allow", std::nullopt, "accept"}, {"Allow", std::nullopt, "drop"},
               {"block", 80, "drop"},             {"", 0, "drop"},
               {"allow ", 65535, "drop"},         {"allow", 443, "accept"}};
  for (const auto& c : cases) {
    const Json json = set_firewall_rule_document(c.action, c.port);
    // The document adds table, chain and rule in that order, so the rule is at index 2.
    const Json& expr = json["nftables"][2]["add"]["rule"]["expr"];
    // Five entries with a port: interface, connection state, protocol, port and verdict. Without
    // one the protocol and port entries go, which leaves three.
    ASSERT_EQ(expr.size(), c.port ? 5u : 3u) << c.action;
    // The verdict has to come last, because nft works through a rule from left to right and must
    // pass the matches first.
    EXPECT_TRUE(expr.back().contains(c.verdict)) << c.action << " " << expr;
    if (c.port) {
      EXPECT_EQ(expr[3]["match"]["right"], *c.port);
    }
  }
}

TEST(NftDocument, TheRuleNameIsAStringValue) {
  // The name holds characters that would close the string, object and array if it were pasted into
  // JSON text. Set as a value, it comes back unchanged and the rest of the rule keeps its shape.
  const Json doc = platform::nft_inbound_rule("a\"} ]", false, std::nullopt);
  const Json& rule = doc["nftables"][2]["add"]["rule"];
  EXPECT_EQ(rule["comment"], "a\"} ]");
  EXPECT_EQ(rule["table"], "velto");
  EXPECT_EQ(doc["nftables"][1]["add"]["chain"]["hook"], "input");
}

}  // namespace
}  // namespace velto::security
