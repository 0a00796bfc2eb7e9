#pragma once
// Installer fixtures made at test time: a small PE and an MSI database (a compound file, made
// with msibuild) signed through osslsigncode, a .deb signed with debsigs, an AppImage-shaped
// ELF with an embedded signature. Signed by the test build's
// signer (or by its second, not accepted, key).

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace velto::test {

// The test build's signer folder; empty when the build has none.
std::string test_signer_dir();

// The process's environment variable set for one test, restored afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  // The value before this one; empty when it was unset.
  const std::string& previous() const { return saved_; }

 private:
  std::string name_, saved_;
  bool had_ = false;
};

enum class Signer { accepted, other, none };

class Fixtures {
 public:
  Fixtures();
  ~Fixtures();  // ends the gpg agent of its private keyring copy

  // Writes the fixture at `out` (its name decides nothing here).
  void pe(const std::filesystem::path& out, Signer signer, size_t code_bytes = 0x200) const;
  void msi(const std::filesystem::path& out, Signer signer) const;
  void deb(const std::filesystem::path& out, Signer signer) const;
  void appimage(const std::filesystem::path& out, Signer signer) const;

  const TempDir& dir() const { return dir_; }

 private:
  void sh(const std::string& script) const;
  // Signs `plain` into `out` (a copy when unsigned).
  void authenticode(const std::filesystem::path& plain, const std::filesystem::path& out,
                    Signer signer) const;
  TempDir dir_;
  std::string gnupg_;
};

// Flips one byte that the signature covers: the PE's code, the MSI's payload stream, the .deb's
// data member, the AppImage's payload (chosen by the file name's ending).
void tamper(const std::filesystem::path& file);

}  // namespace velto::test
