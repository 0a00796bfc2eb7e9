// Temperatures through libsensors, against a hwmon tree mounted in a private mount namespace of
// a child process (libsensors reads the fixed /sys path).

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/json.hpp"
#include "system_monitor/snapshot.hpp"

namespace velto::sysmon {
namespace {

void put(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// In the child: a fresh /sys/class with one chip, then the readings as JSON on `fd`.
[[noreturn]] void child(int fd) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("none", "/sys/class", "tmpfs", 0, nullptr) != 0)
    ::_exit(77);
  put("/sys/class/hwmon/hwmon0/name", "coretemp\n");
  put("/sys/class/hwmon/hwmon0/temp1_input", "45500\n");
  put("/sys/class/hwmon/hwmon0/temp1_label", "Package id 0\n");
  put("/sys/class/hwmon/hwmon0/temp1_crit", "100000\n");
  put("/sys/class/hwmon/hwmon0/temp2_input", "39000\n");
  Json out = Json::array();
  for (const auto& t : read_temperatures())
    out.push_back({{"label", t.label}, {"c", t.c}, {"critical", t.critical ? Json(*t.critical) : Json()}});
  const std::string text = out.dump();
  (void)!::write(fd, text.data(), text.size());
  ::_exit(0);
}

TEST(SysmonSensors, AHwmonChipGivesLabelledTemperaturesWithTheirCriticalValue) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) child(fds[1]);
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Json::parse(text),
            Json::parse(R"([{"label":"coretemp Package id 0","c":45.5,"critical":100.0},)"
                        R"({"label":"coretemp temp2","c":39.0,"critical":null}])"));
}

}  // namespace
}  // namespace velto::sysmon
