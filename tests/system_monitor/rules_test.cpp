// The system monitor's pure rules over fixture tables and canned system text.

#include <gtest/gtest.h>

#include <limits>

#include "platform/window_pids.hpp"
#include "system_monitor/processes.hpp"
#include "system_monitor/services.hpp"
#include "system_monitor/snapshot.hpp"

namespace velto::sysmon {
namespace {

// A table of (pid, parent) rows; 0 as parent means none.
ProcessTable table_of(std::initializer_list<std::pair<uint32_t, uint32_t>> rows) {
  ProcessTable t;
  for (auto [pid, ppid] : rows) {
    ProcessEntry e;
    e.pid = pid;
    // An unset parent keeps a root row distinct from a child of pid 0.
    if (ppid) e.ppid = ppid;
    t.rows[pid] = e;
  }
  return t;
}

TEST(SysmonKillList, TreeIsBreadthFirstInTableOrderAndNeverHoldsTheShell) {
  // 10 -> 20 -> 40, 10 -> 30 -> 50; the shell is 60 (parent 30) with child 70.
  const auto t = table_of({{1, 0}, {10, 1}, {20, 10}, {30, 10}, {40, 20}, {50, 30}, {60, 30},
                           {70, 60}, {80, 2}});
  struct Case {
    uint32_t pid;
    bool tree;
    std::vector<uint32_t> want;
  };
  // Order matters as well as membership: for 10 the levels are 10, then 20 and 30, then 40 and 50,
  // where a depth-first walk would give 10, 20, 40, 30, 50. Pid 70 is missing because it is
  // reachable only through the shell, 60, and the walk does not pass through it.
  const Case cases[] = {
      {10, false, {10}},
      {10, true, {10, 20, 30, 40, 50}},   // the shell and its child stay out
      {20, true, {20, 40}},
      {999, true, {999}},                 // not running: only itself
      {1, true, {1, 10, 20, 30, 40, 50}}, // the shell's parent 30 is listed as a descendant
  };
  for (const auto& c : cases) EXPECT_EQ(kill_list(t, c.pid, c.tree, 60), c.want) << c.pid;

  // A process whose parent is listed through another path appears once.
  auto twice = table_of({{10, 0}, {11, 10}, {12, 11}});
  twice.rows[13] = twice.rows[12];
  // The copied row still says pid 12 with parent 11, so both fields are rewritten to make 13 a
  // second child of 10.
  twice.rows[13].pid = 13;
  twice.rows[13].ppid = 10;
  // 13 comes before 12 although its pid is larger: it is one step from 10, while 12 is two steps
  // away through 11.
  EXPECT_EQ(kill_list(twice, 10, true, 1), (std::vector<uint32_t>{10, 11, 13, 12}));
}

TEST(SysmonKillList, TheIdleProcessesTheShellAndItsParentAreRefused) {
  const auto t = table_of({{1, 0}, {30, 1}, {60, 30}});
  // 0 and 4 have no row in the table, so their refusal does not depend on it. 60 is refused as the
  // shell passed in, and 30 because row 60 names it as parent.
  for (uint32_t pid : {0u, 1u, 4u, 60u, 30u}) EXPECT_TRUE(kill_refused(t, pid, 60)) << pid;
  for (uint32_t pid : {5u, 61u, 4294967295u}) EXPECT_FALSE(kill_refused(t, pid, 60)) << pid;
  // A shell that the table does not hold has no parent to protect.
  EXPECT_FALSE(kill_refused(t, 30, 99));
}

TEST(SysmonKillList, PidsOutsideThePositiveRangeNeverReachTheSystem) {
  // A Linux pid_t is a signed 32-bit number, so the two large values would turn negative;
  // 4294967295 becomes -1. To kill(), 0 means the caller's own process group and -1 means every
  // process it may signal, so the range check has to come before the system call.
  for (uint32_t pid : {0u, 2147483648u, 4294967295u}) {
    EXPECT_FALSE(pid_in_range(pid)) << pid;
    EXPECT_FALSE(end_process(pid, 0)) << pid;
    EXPECT_FALSE(set_process_nice(pid, 0)) << pid;
  }
  EXPECT_TRUE(pid_in_range(1));
  EXPECT_TRUE(pid_in_range(2147483647));
}

TEST(SysmonRules, AWindowsOwnerIsTheServersClientBeforeItsOwnPidProperty) {
  using platform::window_owner;
  const std::optional<std::string> here = "box", there = "elsewhere", none;
  struct Case {
    std::optional<uint32_t> server, own;
    std::optional<std::string> machine;
    std::optional<uint32_t> owner;
  } cases[] = {
      {77, 12, here, 77},                    // the server's record wins over the property
      {77, std::nullopt, none, 77},
      {std::nullopt, 12, here, 12},          // no record: the property of a window of this host
      {std::nullopt, 12, std::string("BOX"), 12},
      {std::nullopt, 12, there, std::nullopt},
      {std::nullopt, 12, none, std::nullopt},
      {std::nullopt, 12, std::string(""), std::nullopt},
      {std::nullopt, 0, here, std::nullopt},
      {0, 12, here, 12},
      {std::nullopt, std::nullopt, here, std::nullopt},
  };
  // "box" stands for this host's name. The pid property counts only when the window's machine name
  // matches it, ignoring case, since a pid from another host could belong to an unrelated process
  // here. A pid of 0 counts as absent from either source, so a server record of 0 falls back to
  // the property.
  for (const auto& c : cases)
    EXPECT_EQ(window_owner(c.server, c.own, c.machine, "box"), c.owner)
        << c.server.value_or(0) << " " << c.own.value_or(0) << " " << c.machine.value_or("-");
}

TEST(SysmonRules, PriorityLevelsAreExactWords) {
  // A lower nice value means a higher priority, so "high" is negative and "low" is 19, the weakest
  // level Linux has. A word that differs only in case is not recognised and gives the normal 0.
  const std::pair<const char*, int> cases[] = {{"low", 19},   {"efficiency", 19}, {"below", 10},
                                               {"above", -5}, {"high", -10},      {"normal", 0},
                                               {"", 0},       {"Low", 0},         {"HIGH", 0}};
  for (auto [level, nice] : cases) EXPECT_EQ(nice_for_level(level), nice) << level;
}

TEST(SysmonRules, LongNamesTakeTheExecutablesNameWhenItStartsWithThem) {
  // Linux cuts a process name to 15 bytes, so only a name of exactly that length may be
  // incomplete. The 14-letter name is taken as whole, even though the executable's name starts
  // with it.
  const std::string n15 = "abcdefghijklmno", n14 = "abcdefghijklmn";
  EXPECT_EQ(shown_name(n15, "/usr/bin/abcdefghijklmnopq"), "abcdefghijklmnopq");
  EXPECT_EQ(shown_name(n14, "/usr/bin/abcdefghijklmnopq"), n14);
  EXPECT_EQ(shown_name(n15, "/usr/bin/other-program-name"), n15);
  EXPECT_EQ(shown_name(n15, std::nullopt), n15);
  EXPECT_EQ(shown_name(n15, "abcdefghijklmnoX"), "abcdefghijklmnoX");
}

TEST(SysmonRules, CpuShareIsSinglePrecisionOverTheLogicalProcessors) {
  EXPECT_EQ(cpu_share(200, 8), 25.0f);
  // With a processor count of 0 the figure stays undivided, which avoids a division by zero.
  EXPECT_EQ(cpu_share(50, 0), 50.0f);
  ProcessEntry e;
  e.pid = 9;
  e.cpu = 100;
  UserNames users;
  const Json info = process_info(e, 3, users);
  // 100 / 3 is rounded to a float first and then widened for JSON, hence these digits; a division
  // in double would print 33.333333333333336.
  EXPECT_EQ(info["cpu"].dump(), "33.33333206176758");
  e.cpu = std::numeric_limits<float>::infinity();
  // JSON has no infinity, so the key stays and holds null.
  EXPECT_TRUE(process_info(e, 3, users)["cpu"].is_null());
}

TEST(SysmonRules, StateLettersMapToTheWords) {
  // Case matters for T: 'T' is stopped but 't' is other, while 'X' and 'x' are both dead. Letters
  // without a word of their own also give other.
  const std::pair<char, const char*> cases[] = {
      {'R', "running"}, {'S', "sleeping"}, {'I', "sleeping"}, {'T', "stopped"}, {'Z', "zombie"},
      {'X', "dead"},    {'x', "dead"},     {'t', "other"},    {'D', "other"},   {'W', "other"},
      {'P', "other"},   {'?', "other"}};
  for (auto [letter, word] : cases) EXPECT_EQ(status_word(letter), word) << letter;
}

TEST(SysmonRules, ProcessInfoHasItsFourteenKeysInByteOrder) {
  ProcessEntry e;
  e.pid = 42;
  e.name = "sh";
  e.uid = 0;
  e.read = 10;
  e.read_prev = 30;  // a counter that went down reads as 0
  e.written = 50;
  e.written_prev = 20;
  UserNames users;
  const Json info = process_info(e, 1, users);
  // Fields left unset still get their keys: exe and ppid are null, cmd is empty and the status is
  // other. The written figure is the difference 50 - 20 = 30, not the total. Comparing the dumped
  // text also fixes the order of the keys.
  EXPECT_EQ(info.dump(),
            R"({"cmd":"","cpu":0.0,"exe":null,"mem":0,"name":"sh","pid":42,"ppid":null,)"
            R"("read":0,"run":0,"start":0,"status":"other","user":"root","vmem":0,"written":30})");
}

TEST(SysmonTable, NewcomersHaveNoOwnerOrCommandAndAReusedPidIsANewProcess) {
  ProcessTable t;
  auto sample = [](uint32_t pid, uint64_t began, uint64_t ticks, uint64_t read) {
    ProcessSample s;
    s.pid = pid;
    s.name = "p" + std::to_string(pid);
    s.state = 'S';
    s.began = began;
    s.ticks = ticks;
    s.read = read;
    s.uid = 0;
    s.args = std::vector<std::string>{"p", "--x"};
    return s;
  };
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
  ProcessClock clock{t0, 1000, 900, 100};
  // With true, the owner and command line of a new process are taken from its sample. The later
  // passes give false, and newcomers then go without them although their samples carry both.
  apply_samples(t, {sample(7, 50, 0, 0)}, clock, true, nullptr);
  EXPECT_EQ(t.rows[7].cmd, "p --x");
  EXPECT_EQ(t.rows[7].uid, 0u);
  EXPECT_EQ(t.rows[7].start, 900u);  // boot + 50/100 s
  EXPECT_EQ(t.rows[7].run, 100u);

  // Two seconds later: 7 used 1 s of processor (50 %), 8 appears, reads are deltas.
  clock.now = t0 + std::chrono::seconds(2);
  apply_samples(t, {sample(7, 50, 100, 4096), sample(8, 60, 10, 5)}, clock, false,
                [](uint32_t) { return std::optional<std::string>("/bin/p"); });
  EXPECT_FLOAT_EQ(t.rows[7].cpu, 50.0f);
  EXPECT_EQ(t.rows[7].cmd, "p --x");
  EXPECT_EQ(t.rows[7].exe, "/bin/p");
  // The row keeps the earlier reading beside the new one, which is what lets process_info report a
  // difference.
  EXPECT_EQ(t.rows[7].read - t.rows[7].read_prev, 4096u);
  EXPECT_EQ(t.rows[8].cmd, "");
  EXPECT_EQ(t.rows[8].uid, std::nullopt);
  // The 10 ticks were used before the first sighting, so there is no interval to measure them over
  // yet.
  EXPECT_EQ(t.rows[8].cpu, 0.0f);

  // Pid 7 now belongs to another process: fresh figures, no owner; pid 8 has ended.
  clock.now = t0 + std::chrono::seconds(3);
  // The start ticks tell the two processes apart: 70 here against 50 before, under the same pid.
  apply_samples(t, {sample(7, 70, 5, 1)}, clock, false, nullptr);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[7].uid, std::nullopt);
  EXPECT_EQ(t.rows[7].cmd, "");
  EXPECT_EQ(t.rows[7].exe, std::nullopt);
  EXPECT_EQ(t.rows[7].cpu, 0.0f);
  // Had the old reading of 4096 been kept, the new process's total of 1 would look like a counter
  // that went down.
  EXPECT_EQ(t.rows[7].read_prev, 0u);
}

TEST(SysmonTable, StatStartIsFieldTwentyTwoWhateverTheName) {
  // The name is in parentheses and may itself hold blanks and parentheses, so fields can only be
  // counted after the last ')'. The S there is field 3, which makes 98765 field 22.
  EXPECT_EQ(stat_start_ticks("12 (a) (b c) S 1 12 12 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 "
                             "98765 1000 10 18446744073709551615\n"),
            98765u);
  EXPECT_EQ(stat_start_ticks("12 (x) S 1"), std::nullopt);
  EXPECT_EQ(stat_start_ticks("no parenthesis"), std::nullopt);
}

TEST(SysmonSnapshotRules, NetworkRatesFloorAtZeroAndTotalsAreCurrent) {
  // Each row holds a name, then received bytes now and before, then sent bytes now and before. For
  // eth0 over 2 s that gives (1000 - 0) / 2 = 500 and (50 - 10) / 2 = 20.
  const std::vector<NetworkCounters> nets = {
      {"eth0", 1000, 0, 50, 10},
      {"reset", 10, 1000, 0, 0},
      {"huge", std::numeric_limits<uint64_t>::max(), 0, 0, 0},
  };
  const Json two = network_entries(nets, 2.0);
  EXPECT_EQ(two[0].dump(),
            R"({"name":"eth0","rx_per_s":500,"rx_total":1000,"tx_per_s":20,"tx_total":50,"virtual":false})");
  EXPECT_EQ(two[1]["rx_per_s"], 0);
  EXPECT_EQ(two[1]["rx_total"], 10);
  // A tenth of a second over the largest counter saturates.
  EXPECT_EQ(network_entries(nets, 0.001)[2]["rx_per_s"], std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(network_entries({{"lo", 1, 0, 0, 0}}, 0.001)[0]["rx_per_s"], 1000);
}

TEST(SysmonSnapshotRules, VirtualInterfacesAndDiskKinds) {
  // The match on "vEthernet" respects case, while "loopback" is found in any case and inside a
  // longer name. Plain "lo" matches neither.
  const std::pair<const char*, bool> cases[] = {
      {"vEthernet (WSL)", true}, {"VETHERNET", false},  {"Loopback Pseudo-Interface 1", true},
      {"myLOOPBACKx", true},     {"lo", false},         {"eth0", false}};
  for (auto [name, want] : cases) EXPECT_EQ(virtual_interface(name), want) << name;
  EXPECT_EQ(disk_kind_name({DiskKind::hdd, 0}), "HDD");
  EXPECT_EQ(disk_kind_name({DiskKind::ssd, 0}), "SSD");
  EXPECT_EQ(disk_kind_name({DiskKind::unknown, -1}), "Unknown(-1)");
}

TEST(SysmonSnapshotRules, ProcessorUsageBetweenTwoReadings) {
  // The pairs hold total and idle time: the total grew by 100 and idle by 50, so half was busy. In
  // the last check 200 of 300 were idle, which leaves a third.
  EXPECT_FLOAT_EQ(cpu_usage({1000, 800}, {1100, 850}, 7), 50.0f);
  EXPECT_FLOAT_EQ(cpu_usage({1000, 800}, {1000, 800}, 7), 7.0f);  // no time: as before
  EXPECT_FLOAT_EQ(cpu_usage({0, 0}, {300, 200}, 0), 100.0f / 3.0f);
}

TEST(SysmonSnapshotRules, CannedSystemText) {
  // The eth0 line has no blank after its colon, so the name must be split off at the colon and not
  // at white space. Sent bytes are the ninth figure after it, here 77. The two heading lines yield
  // no entry.
  const auto nets = parse_net_dev(
      "Inter-|   Receive                            |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets\n"
      "    lo: 12345      10    0    0    0     0          0         0    12345      10    0 0 0 0 0 0\n"
      "  eth0:18446744073709551615 1 0 0 0 0 0 0 77 1 0 0 0 0 0 0\n");
  ASSERT_EQ(nets.size(), 2u);
  EXPECT_EQ(nets[0].name, "lo");
  EXPECT_EQ(nets[0].rx, 12345u);
  EXPECT_EQ(nets[1].rx, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(nets[1].tx, 77u);

  // The mount table writes a blank in a path as \040, which must be decoded before the path can be
  // used. The proc line is kept too, so this parser does not filter out pseudo file systems.
  const auto mounts = parse_mounts(
      "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/my\\040disk vfat rw 0 0\nproc /proc proc rw 0 0\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[1].target, "/media/my disk");
  EXPECT_EQ(mounts[1].fs, "vfat");

  const auto cpus = parse_cpuinfo(
      "processor\t: 0\nmodel name\t: Test CPU @ 2.00GHz\ncpu MHz\t\t: 1999.998\n\n"
      "processor\t: 1\nmodel name\t: Test CPU @ 2.00GHz\ncpu MHz\t\t: 2400.5\n");
  // Each processor's block gives its own entry, so the second keeps its own clock rate of 2400.5.
  ASSERT_EQ(cpus.size(), 2u);
  EXPECT_EQ(cpus[0].brand, "Test CPU @ 2.00GHz");
  EXPECT_DOUBLE_EQ(cpus[1].mhz, 2400.5);
}

}  // namespace
}  // namespace velto::sysmon

namespace velto::sysmon {
namespace {

TEST(SysmonServiceRules, UnitStatesInTheServiceListingsWords) {
  struct Case {
    const char* active;
    std::optional<std::string> file;
    const char* status;
    const char* start;
  };
  // Status depends on the active state alone and StartType on the unit file state alone. A failed
  // unit counts as Stopped, a masked one as Disabled, and a missing file state gives Manual.
  const Case cases[] = {
      {"active", "enabled", "Running", "Automatic"},
      {"reloading", "enabled-runtime", "Running", "Automatic"},
      {"inactive", "disabled", "Stopped", "Disabled"},
      {"failed", "masked", "Stopped", "Disabled"},
      {"activating", "static", "StartPending", "Manual"},
      {"deactivating", "indirect", "StopPending", "Manual"},
      {"", std::nullopt, "Stopped", "Manual"},
  };
  for (const auto& c : cases) {
    const Json r = service_record({"x-y.service", "Desc", c.active, c.file});
    // The whole object is compared, so an extra key would fail as well. Only the ".service" ending
    // is cut from the name; the hyphen stays.
    EXPECT_EQ(r, (Json{{"Name", "x-y"}, {"DisplayName", "Desc"}, {"Status", c.status}, {"StartType", c.start}}))
        << c.active;
  }
  // Not loaded: no description, the name stands in.
  EXPECT_EQ(service_record({"idle.service", "", "", "disabled"})["DisplayName"], "idle");
}

}  // namespace
}  // namespace velto::sysmon
