// The nine commands through the host double, on this machine: real child processes, the real
// process table, the fake systemd of the test desktop, an autostart folder of the test and real
// windows under the test desktop's window manager.

#include "system_monitor/commands.hpp"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "support/desktop_session.hpp"
#include "support/host_double.hpp"
#include "support/temp_dir.hpp"
#include "support/x11.hpp"
#include "system_monitor/processes.hpp"
#include "system_monitor/services.hpp"

namespace velto::sysmon {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_for(const std::function<bool()>& check, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check();
}

bool running(pid_t pid) {
  const std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

std::string comm(pid_t pid) {
  std::string c = read("/proc/" + std::to_string(pid) + "/comm");
  if (!c.empty() && c.back() == '\n') c.pop_back();
  return c;
}

// Children of the test, ended when the test ends.
struct Children {
  std::vector<pid_t> pids;
  pid_t start(const std::string& program, const std::vector<std::string>& args) {
    auto pid = platform::spawn_detached(program, args, {.discard_output = true});
    EXPECT_TRUE(pid.ok());
    if (!pid) return -1;
    pids.push_back(*pid);
    const std::string name = fs::path(program).filename().string().substr(0, 15);
    EXPECT_TRUE(wait_for([&] { return comm(*pid) == name; }));
    return *pid;
  }
  ~Children() {
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
  }
};

struct Shell {
  std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
  host::Window window = app->add_window("main");

  void register_state() { app->states().manage(create_sysmon_state()); }
  test::Answer call(const std::string& command, Json args = Json::object()) {
    const auto handler = [](host::Invocation inv) {
      const auto body = inv.command();
      if (body == "sysmon_snapshot") sysmon_snapshot(std::move(inv));
      else if (body == "sysmon_processes") sysmon_processes(std::move(inv));
      else if (body == "sysmon_kill") sysmon_kill(std::move(inv));
      else if (body == "sysmon_priority") sysmon_priority(std::move(inv));
      else if (body == "sysmon_services") sysmon_services(std::move(inv));
      else if (body == "sysmon_startup") sysmon_startup(std::move(inv));
      else if (body == "sysmon_app_windows") sysmon_app_windows(std::move(inv));
      else if (body == "sysmon_run") sysmon_run(std::move(inv));
      else if (body == "sysmon_gpus") sysmon_gpus(std::move(inv));
      else return false;
      return true;
    };
    return test::call(handler, command, std::move(args), window);
  }
  Json process(pid_t pid) {
    const Json list = call("sysmon_processes").json();
    for (const auto& p : list["processes"])
      if (p["pid"] == pid) return p;
    return nullptr;
  }
};

// A pid as the page sends it: a JSON unsigned integer.
Json upid(int64_t pid) { return Json(static_cast<uint32_t>(pid)); }

std::string own_user() {
  UserNames users;
  return users.name(::getuid()).value_or("?");
}

TEST(SysmonGate, OnlyAMainUrlNamingTheSystemMonitorPasses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://app.velto.localhost/app/messenger?standalone=1&sv=1.1.0.19", false},
      {"https://app.velto.localhost/app/x?next=/app/system-monitor", true},
      {"https://app.velto.localhost/app/system-monitor?standalone=1", true},
      {"https://app.velto.localhost/xapp/system-monitor", false},
      {"https://app.velto.localhost/app/System-Monitor", false},
      {"app/system-monitor", false},
  };
  for (auto [url, passes] : cases) {
    const auto gate = system_monitor_gate(url);
    EXPECT_EQ(gate.ok(), passes) << url;
    if (!gate) {
      EXPECT_EQ(gate.error(), kGateRefusal);
    }
  }
  EXPECT_TRUE(system_monitor_gate().ok());  // this test runs as the system-monitor build
}

TEST(SysmonCommands, WithoutTheStateTheHostAnswersFirstThenTheArguments) {
  Shell shell;
  for (const char* cmd : {"sysmon_snapshot", "sysmon_processes", "sysmon_kill", "sysmon_gpus"}) {
    const auto answer = shell.call(cmd, {{"pid", "bad"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with(std::string("state not managed for field `state` on command `") +
                                        cmd + "`"))
        << answer.text;
  }
  shell.register_state();
  EXPECT_EQ(shell.call("sysmon_kill", {{"pid", -1}}).text.rfind("invalid args `pid` for command `sysmon_kill`", 0), 0u);
  EXPECT_EQ(shell.call("sysmon_kill", {{"pid", 4294967296}}).text.rfind("invalid args `pid`", 0), 0u);
  EXPECT_EQ(shell.call("sysmon_kill", {{"pid", upid(99)}, {"tree", "yes"}}).text.rfind("invalid args `tree`", 0), 0u);
  EXPECT_EQ(shell.call("sysmon_priority", {{"pid", upid(99)}}).text,
            "invalid args `level` for command `sysmon_priority`: command sysmon_priority missing "
            "required key level");
  EXPECT_EQ(shell.call("sysmon_run", {{"cmd", 5}}).text.rfind("invalid args `cmd`", 0), 0u);
}

TEST(SysmonCommands, APoisonedStateIsBusyButGpusGoOn) {
  Shell shell;
  auto state = std::make_shared<SysmonState>();
  state->data.poison();
  shell.app->states().manage(state);
  EXPECT_EQ(shell.call("sysmon_snapshot"), test::error_answer("busy"));
  EXPECT_EQ(shell.call("sysmon_processes"), test::error_answer("busy"));
  EXPECT_EQ(shell.call("sysmon_kill", {{"pid", upid(999999)}}), test::error_answer("busy"));
  EXPECT_TRUE(shell.call("sysmon_gpus").ok);
}

TEST(SysmonProcesses, ChildrenBeforeAndAfterTheStateAsTheTableKnowsThem) {
  Children children;
  const pid_t before = children.start("sleep", {"60"});
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  ASSERT_TRUE(wait_for([&] { return !running(zombie); }));
  Shell shell;
  shell.register_state();
  const pid_t after = children.start("sleep", {"61"});

  const Json list = shell.call("sysmon_processes").json();
  EXPECT_EQ(list["self"], ::getpid());
  Json first = nullptr, second = nullptr, dead = nullptr;
  for (const auto& p : list["processes"]) {
    ASSERT_EQ(p.size(), 14u) << p;
    if (p["pid"] == before) first = p;
    if (p["pid"] == after) second = p;
    if (p["pid"] == zombie) dead = p;
  }
  ::waitpid(zombie, nullptr, 0);
  // A zombie has no command line (and no stand-in for one).
  ASSERT_FALSE(dead.is_null());
  EXPECT_EQ(dead["status"], "zombie");
  EXPECT_EQ(dead["cmd"], "");
  EXPECT_TRUE(dead["exe"].is_null());
  ASSERT_FALSE(first.is_null());
  EXPECT_EQ(first["name"], "sleep");
  EXPECT_EQ(first["ppid"], ::getpid());
  EXPECT_EQ(first["cmd"], "sleep 60");
  EXPECT_EQ(first["exe"], fs::canonical("/proc/" + std::to_string(before) + "/exe").string());
  EXPECT_EQ(first["user"], own_user());
  EXPECT_EQ(first["status"], "sleeping");
  // Resident memory as ps reads it (VmRSS), not the approximate counter of the stat line.
  const std::string status = read("/proc/" + std::to_string(before) + "/status");
  const auto rss_at = status.find("VmRSS:");
  ASSERT_NE(rss_at, std::string::npos);
  EXPECT_EQ(first["mem"].get<uint64_t>(), std::stoull(status.substr(rss_at + 6)) * 1024);
  EXPECT_GT(first["mem"].get<uint64_t>(), 0u);
  EXPECT_GE(first["vmem"].get<uint64_t>(), first["mem"].get<uint64_t>());
  const auto now = static_cast<uint64_t>(::time(nullptr));
  EXPECT_NEAR(static_cast<double>(first["start"].get<uint64_t>()), static_cast<double>(now), 5);
  // A process first seen after the state was made has no owner and no command line.
  ASSERT_FALSE(second.is_null());
  EXPECT_EQ(second["name"], "sleep");
  EXPECT_TRUE(second["user"].is_null());
  EXPECT_EQ(second["cmd"], "");
  EXPECT_EQ(second["exe"], first["exe"]);

  // The snapshot counts the table as the last listing left it.
  EXPECT_EQ(shell.call("sysmon_snapshot").json()["processes"], list["processes"].size());
}

TEST(SysmonProcesses, ATreeOfRealChildrenIsEndedDeepestFirst) {
  Children children;
  Shell shell;
  shell.register_state();
  // A parent that stays when its children end (a shell's wait would return and end it).
  const pid_t top = children.start(
      "/usr/bin/python3", {"-c", "import subprocess, time\n"
                                 "a = subprocess.Popen(['sleep', '100'])\n"
                                 "b = subprocess.Popen(['sleep', '100'])\n"
                                 "time.sleep(100)\n"});
  std::vector<pid_t> kids;
  ASSERT_TRUE(wait_for([&] {
    kids.clear();
    const Json list = shell.call("sysmon_processes").json();
    for (const auto& p : list["processes"])
      if (p["ppid"] == top && p["name"] == "sleep") kids.push_back(p["pid"].get<pid_t>());
    return kids.size() == 2;
  }));
  const pid_t lone = children.start("sleep", {"100"});

  EXPECT_EQ(shell.call("sysmon_kill", {{"pid", upid(top)}, {"tree", true}}).text, R"({"asked":3,"ended":3})");
  EXPECT_TRUE(wait_for([&] { return !running(top) && !running(kids[0]) && !running(kids[1]); }));
  EXPECT_TRUE(running(lone));

  EXPECT_EQ(shell.call("sysmon_kill", {{"pid", upid(lone)}, {"tree", nullptr}}).text, R"({"asked":1,"ended":1})");
  EXPECT_TRUE(wait_for([&] { return !running(lone); }));
  // Not running (any more): asked, not ended.
  EXPECT_EQ(shell.call("sysmon_kill", {{"pid", upid(lone)}}).text, R"({"asked":1,"ended":0})");
}

TEST(SysmonProcesses, TheShellItsParentAndTheIdleProcessesAreNotEnded) {
  Shell shell;
  shell.register_state();
  for (uint32_t pid : {0u, 1u, 4u, static_cast<uint32_t>(::getpid()), static_cast<uint32_t>(::getppid())})
    EXPECT_EQ(shell.call("sysmon_kill", {{"pid", upid(pid)}, {"tree", true}}),
              test::error_answer("this process cannot be ended"))
        << pid;
  // The largest pid is no process: nothing is signalled (it never becomes -1).
  EXPECT_EQ(shell.call("sysmon_kill", {{"pid", upid(4294967295u)}}).text, R"({"asked":1,"ended":0})");
  EXPECT_TRUE(running(::getppid()));
}

// The nice value of every thread of the process.
std::vector<int> thread_nices(pid_t pid) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::string stat = read(e.path() / "stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19 && rest >> field; ++i) {
    }
    out.push_back(std::stoi(field));
  }
  return out;
}

// A sleeping child with `threads` more threads beside its first.
pid_t start_threaded(Children& children, int threads) {
  const pid_t child = children.start(
      "/usr/bin/python3",
      {"-c", "import threading,time\n"
             "for _ in range(" + std::to_string(threads) +
                 "): threading.Thread(target=time.sleep, args=(60,)).start()\n"
                 "time.sleep(60)\n"});
  EXPECT_TRUE(wait_for([&] { return thread_nices(child).size() == static_cast<size_t>(threads) + 1; }));
  return child;
}

TEST(SysmonPriority, LowSetsNiceNineteenOnEveryThread) {
  Children children;
  const pid_t child = start_threaded(children, 3);
  ASSERT_EQ(thread_nices(child).size(), 4u);
  Shell shell;
  EXPECT_EQ(shell.call("sysmon_priority", {{"pid", upid(child)}, {"level", "low"}}).text, "null");
  EXPECT_EQ(thread_nices(child), std::vector<int>(4, 19));
  EXPECT_EQ(shell.call("sysmon_priority", {{"pid", upid(child)}, {"level", "Low"}}).text, "null");
  EXPECT_EQ(thread_nices(child), std::vector<int>(4, 0));  // not a level word: normal
  const auto high = shell.call("sysmon_priority", {{"pid", upid(child)}, {"level", "high"}});
  if (::geteuid() == 0) {
    EXPECT_EQ(high.text, "null");
    EXPECT_EQ(thread_nices(child), std::vector<int>(4, -10));
  } else {
    EXPECT_EQ(high, test::error_answer("could not change the priority (more rights needed)"));
  }
  for (uint32_t pid : {0u, 4u, static_cast<uint32_t>(::getpid())})
    EXPECT_EQ(shell.call("sysmon_priority", {{"pid", upid(pid)}, {"level", "low"}}),
              test::error_answer("not allowed"));
  EXPECT_EQ(shell.call("sysmon_priority", {{"pid", upid(4294967295u)}, {"level", "low"}}),
            test::error_answer("could not change the priority (more rights needed)"));
}

TEST(SysmonPriority, TheIdOfAnotherThreadIsNoProcessToChangeOrEnd) {
  Children children;
  const pid_t child = start_threaded(children, 1);
  pid_t thread = 0;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(child) + "/task"))
    if (const pid_t tid = std::stoi(e.path().filename()); tid != child) thread = tid;
  ASSERT_GT(thread, 0);
  Shell shell;
  shell.register_state();
  EXPECT_EQ(shell.call("sysmon_priority", {{"pid", upid(thread)}, {"level", "low"}}),
            test::error_answer("could not change the priority (more rights needed)"));
  EXPECT_EQ(thread_nices(child), std::vector<int>(2, 0));
  for (bool tree : {false, true})
    EXPECT_EQ(shell.call("sysmon_kill", {{"pid", upid(thread)}, {"tree", tree}}).text,
              R"({"asked":1,"ended":0})");
  EXPECT_TRUE(running(child));
}

struct SystemFigures {
  std::map<std::string, uint64_t> kib;  // /proc/meminfo
  double load[3] = {};
  SystemFigures() {
    std::istringstream meminfo(read("/proc/meminfo"));
    for (std::string line; std::getline(meminfo, line);) {
      std::istringstream l(line);
      std::string key;
      uint64_t v = 0;
      l >> key >> v;
      kib[key.substr(0, key.size() - 1)] = v;
    }
    EXPECT_EQ(::getloadavg(load, 3), 3);
  }
};

TEST(SysmonSnapshot, FiguresAgreeWithTheSystem) {
  Shell shell;
  shell.register_state();
  SystemFigures before;
  const Json snap = shell.call("sysmon_snapshot").json();
  SystemFigures after;
  std::vector<std::string> keys;
  for (const auto& [key, value] : snap.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu", "disks", "load", "memory", "networks", "os",
                                            "processes", "temps"}));

  // /proc/meminfo and getloadavg, read just before and just after: the snapshot's figures lie
  // between (they move while other programs run).
  const Json& mem = snap["memory"];
  EXPECT_EQ(mem["total"], before.kib["MemTotal"] * 1024);
  EXPECT_EQ(mem["swap_total"], before.kib["SwapTotal"] * 1024);
  const double available = mem["available"].get<double>();
  // Wide: tests running beside this one move memory by tens of MiB between the reads; a wrong
  // unit or field is off by far more.
  const double slack = 512.0 * 1024 * 1024;
  EXPECT_GE(available, std::min(before.kib["MemAvailable"], after.kib["MemAvailable"]) * 1024.0 - slack);
  EXPECT_LE(available, std::max(before.kib["MemAvailable"], after.kib["MemAvailable"]) * 1024.0 + slack);
  EXPECT_EQ(mem["used"].get<uint64_t>(), mem["total"].get<uint64_t>() - mem["available"].get<uint64_t>());
  ASSERT_EQ(snap["load"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const double l = snap["load"][i].get<double>();
    EXPECT_TRUE(std::abs(l - before.load[i]) < 0.005 || std::abs(l - after.load[i]) < 0.005)
        << i << ": " << l << " not " << before.load[i] << " or " << after.load[i];
  }
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(snap["os"]["kernel"], u.release);
  EXPECT_EQ(snap["os"]["arch"], u.machine);
  EXPECT_FALSE(snap["os"]["name"].get<std::string>().empty());
  const auto now = static_cast<uint64_t>(::time(nullptr));
  EXPECT_NEAR(static_cast<double>(snap["os"]["boot"].get<uint64_t>() + snap["os"]["uptime"].get<uint64_t>()),
              static_cast<double>(now), 2);

  const Json& cpu = snap["cpu"];
  EXPECT_EQ(cpu["logical"], ::sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(cpu["cores"].size(), cpu["logical"].get<size_t>());
  for (const auto& core : cpu["cores"]) EXPECT_EQ(core.size(), 2u);
  EXPECT_EQ(cpu.size(), 6u);
  for (const auto& disk : snap["disks"]) {
    EXPECT_EQ(disk.size(), 7u);
    EXPECT_TRUE(disk["name"].get<std::string>().starts_with("/dev/")) << disk;
  }
  bool lo = false;
  for (const auto& n : snap["networks"]) lo = lo || n["name"] == "lo";
  EXPECT_TRUE(lo);
  EXPECT_EQ(snap["temps"], Json::array());  // this machine has no sensors
}

TEST(SysmonRun, StartsTheTrimmedCommandWithoutWaiting) {
  Shell shell;
  test::TempDir dir;
  const std::string marker = (dir / "m").string(), late = (dir / "late").string();
  EXPECT_EQ(shell.call("sysmon_run", {{"cmd", "  \t touch '" + marker + "'\n "}}).text, "null");
  EXPECT_TRUE(wait_for([&] { return fs::exists(marker); }));
  EXPECT_EQ(shell.call("sysmon_run", {{"cmd", "sleep 1; touch '" + late + "'"}}).text, "null");
  EXPECT_FALSE(fs::exists(late));  // answered before the command ended
  EXPECT_TRUE(wait_for([&] { return fs::exists(late); }));
  EXPECT_EQ(shell.call("sysmon_run", {{"cmd", " \u3000\n"}}), test::error_answer("empty"));
  // A command that begins like an option of sh is still run as the command.
  for (const char* lead : {"-", "+", "--", "-c"}) {
    const std::string done = (dir / ("lead" + std::string(lead))).string();
    EXPECT_EQ(shell.call("sysmon_run", {{"cmd", std::string(lead) + "x 2>/dev/null; touch '" + done + "'"}}).text,
              "null");
    EXPECT_TRUE(wait_for([&] { return fs::exists(done); })) << lead;
  }
  EXPECT_EQ(shell.call("sysmon_run", {{"cmd", std::string("touch x\0y", 9)}}),
            test::error_answer("Invalid argument (os error 22)"));
}

TEST(SysmonServices, TheFakeSystemdsServiceUnitsInTheListingsWords) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  Shell shell;
  const Json services = shell.call("sysmon_services").json();
  EXPECT_EQ(services.dump(),
            R"({"services":[)"
            R"({"DisplayName":"Alpha Daemon","Name":"alpha","StartType":"Automatic","Status":"Running"},)"
            R"({"DisplayName":"Beta Database","Name":"beta-db","StartType":"Disabled","Status":"Stopped"},)"
            R"({"DisplayName":"Gamma Starter","Name":"gamma","StartType":"Manual","Status":"StartPending"},)"
            R"({"DisplayName":"masked","Name":"masked","StartType":"Disabled","Status":"Stopped"},)"
            R"({"DisplayName":"Transient Job","Name":"run-u7","StartType":"Manual","Status":"StopPending"}]})");

  // No systemd to ask: the empty listing.
  const std::string saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS") ? std::getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
  test::TempDir dir;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "none").string()).c_str(), 1);
  EXPECT_EQ(shell.call("sysmon_services").text, R"({"services":[]})");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
}

TEST(SysmonServices, OneRecordIsAnObjectAndNoneAnEmptyArray) {
  EXPECT_EQ(listing_value({}), Json::array());
  EXPECT_EQ(listing_value({Json{{"Name", "a"}}}), (Json{{"Name", "a"}}));
  EXPECT_EQ(listing_value({Json{{"Name", "a"}}, Json{{"Name", "b"}}}).size(), 2u);
}

TEST(SysmonStartup, AutostartEntriesOfTheUserShadowTheSystems) {
  test::TempDir dir;
  dir.write("user/autostart/a.desktop", "[Desktop Entry]\nType=Application\nName=Alpha\nExec=alpha --tray\n");
  dir.write("user/autostart/b.desktop", "[Desktop Entry]\nName=Beta\nExec=beta\nHidden=true\n");
  dir.write("user/autostart/notes.txt", "not an entry");
  dir.write("sys/autostart/a.desktop", "[Desktop Entry]\nName=System Alpha\nExec=sys-alpha\n");
  dir.write("sys/autostart/b.desktop", "[Desktop Entry]\nName=System Beta\nExec=sys-beta\n");
  dir.write("sys/autostart/c.desktop", "[Desktop Entry]\nExec=gamma \"%u\"\n");
  dir.write("sys/autostart/d.desktop", "[Desktop Entry]\nName=No command\n");
  dir.write("sys/autostart/e.desktop", "not a key file\n");
  ::setenv("XDG_CONFIG_HOME", (dir / "user").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", ((dir / "sys").string() + ":relative").c_str(), 1);
  Shell shell;
  const Json startup = shell.call("sysmon_startup").json();
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_CONFIG_DIRS");
  const Json want = {{"startup",
                      {{{"Name", "Alpha"},
                        {"Command", "alpha --tray"},
                        {"Location", (dir / "user/autostart").string()},
                        {"User", own_user()}},
                       {{"Name", "c"},
                        {"Command", "gamma \"%u\""},
                        {"Location", (dir / "sys/autostart").string()},
                        {"User", "All Users"}}}}};
  EXPECT_EQ(startup, want);
}

TEST(SysmonAppWindows, WindowsOfTheDesktopWithAndWithoutTheirPid) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  Children children;
  const pid_t xterm = children.start("xterm", {"-T", "sysmon-test", "-e", "sleep", "60"});
  const pid_t xmessage = children.start("xmessage", {"no pid property here"});
  Shell shell;
  Json pids;
  auto has = [&](pid_t pid) {
    for (const auto& p : pids)
      if (p == pid) return true;
    return false;
  };
  EXPECT_TRUE(wait_for([&] {
    pids = shell.call("sysmon_app_windows").json()["pids"];
    return has(xterm) && has(xmessage);
  }, 15s)) << pids;
  EXPECT_FALSE(has(::getpid()));
  // xmessage sets no _NET_WM_PID: its pid came from the X-Resource extension.
  EXPECT_TRUE(test::x11::windows_of_pid(xmessage).empty());
  EXPECT_FALSE(test::x11::windows_of_pid(xterm).empty());

  // A window naming another process in _NET_WM_PID (and another host) is still listed under the
  // client the X server knows.
  const pid_t idle = children.start("sleep", {"60"});
  const pid_t claimer = children.start("xmessage", {"-title", "sysmon-claimer", "claims a pid"});
  const auto window = test::x11::wait_window([] { return test::x11::windows_by_title("sysmon-claimer"); });
  ASSERT_TRUE(window);
  const std::string id = std::to_string(*window);
  ASSERT_TRUE(platform::run_program("xprop", {"-id", id, "-f", "_NET_WM_PID", "32c", "-set",
                                              "_NET_WM_PID", std::to_string(idle)})->success());
  ASSERT_TRUE(platform::run_program("xprop", {"-id", id, "-f", "WM_CLIENT_MACHINE", "8s", "-set",
                                              "WM_CLIENT_MACHINE", "elsewhere.invalid"})->success());
  ASSERT_EQ(test::x11::windows_of_pid(idle), std::vector<test::x11::Window>{*window});
  EXPECT_TRUE(wait_for([&] {
    pids = shell.call("sysmon_app_windows").json()["pids"];
    return has(claimer);
  }, 15s)) << pids;
  EXPECT_FALSE(has(idle)) << pids;

  // No display: nothing.
  const std::string display = std::getenv("DISPLAY");
  ::unsetenv("DISPLAY");
  EXPECT_EQ(shell.call("sysmon_app_windows").text, R"({"pids":[]})");
  ::setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
}  // namespace velto::sysmon
