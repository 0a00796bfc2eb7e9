/*
 * Runs a file-manager command the way a page would: its name and JSON arguments go through the
 * shell's dispatcher on behalf of a fake window. The answer is then unpacked by one of two
 * helpers, one expecting success and one an error. The rest prepares real files on disk and turns
 * paths into strings for the arguments.
 */
#pragma once
// Helpers of the file-manager tests: calls through the dispatcher, files made by hand.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "main/dispatcher.hpp"
#include "support/host_double.hpp"
#include "support/temp_dir.hpp"

namespace velto::fm::testing {

namespace fs = std::filesystem;

inline test::Answer fm(const std::string& command, Json args = Json::object()) {
  // Static, so the first call builds the app and window and every later call shares them.
  static auto app = std::make_shared<test::FakeApp>();
  static auto main = app->add_window("main", "https://panel/app/file-manager");
  return test::call(shell::command_dispatcher, command, std::move(args), main);
}

// The answer's value; fails the test on an error answer.
inline Json ok(const test::Answer& answer) {
  EXPECT_TRUE(answer.answered && answer.ok) << answer.text;
  return answer.answered && answer.ok ? answer.json() : Json();
}

inline std::string err(const test::Answer& answer) {
  EXPECT_TRUE(answer.answered && !answer.ok) << answer.text;
  return answer.ok ? std::string() : answer.text;
}

inline void touch(const fs::path& path, const std::string& content = {}) {
  // Missing parent folders are made first, since open() creates only the file itself.
  fs::create_directories(path.parent_path());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
}

inline std::string s(const fs::path& path) { return path.string(); }

}  // namespace velto::fm::testing
