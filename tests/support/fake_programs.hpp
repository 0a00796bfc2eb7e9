#pragma once
// Small fake programs put first on PATH for one test. Each records the argument vector of
// every call and prints canned output.

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace velto::test {

struct FakeProgram {
  std::string out;       // printed on standard output
  std::string err;       // printed on standard error
  int exit_code = 0;
  std::string script;    // extra shell lines run after printing, before exiting
};

class FakePrograms {
 public:
  // Prepends a fresh folder to PATH; with `only`, PATH holds just that folder and the
  // folders of the basic tools the fakes need, so real programs of the same name are hidden.
  explicit FakePrograms(bool only = false);
  ~FakePrograms();  // restores PATH

  void add(const std::string& name, const FakeProgram& program = {});
  // The argument vectors (without the program name) of every call so far, oldest first.
  std::vector<std::vector<std::string>> calls(const std::string& name) const;
  std::string dir() const { return dir_.path().string(); }

 private:
  TempDir dir_;
  std::string saved_path_;
  bool had_path_ = false;
};

}  // namespace velto::test
