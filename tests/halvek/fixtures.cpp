/*
 * Builds small installer files (exe, msi, deb, AppImage) for tests, unsigned or signed with an
 * accepted or another key, by running the system's packaging and signing tools through one shell
 * helper. Exe and msi share the Authenticode step, while deb and AppImage sign with GnuPG from a
 * private copy of the test keyring. Intermediate files go to a work folder under the fixture's
 * temporary directory and are reused by later calls. A finished file can then have one byte
 * changed, at a place chosen by its extension.
 */
#include "halvek/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace velto::test {

namespace fs = std::filesystem;

// Empty when the build defines no signer folder; the constructor then copies no keyring, which
// leaves just Signer::none usable.
std::string test_signer_dir() {
#ifdef VELTO_TEST_SIGNER_DIR
  return VELTO_TEST_SIGNER_DIR;
#else
  return {};
#endif
}

// Copies the old value, since setenv may invalidate the pointer from getenv. had_ tells a variable
// that was unset from one that was set but empty.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    saved_ = old;
  }
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) setenv(name_.c_str(), saved_.c_str(), 1);
  else unsetenv(name_.c_str());
}

namespace {

// Quotes for the shell: it's becomes 'it'\''s'. Scripts get quoted twice, once per argument and
// once as a whole in sh.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Writes in the host's byte order, which matches PE on little-endian machines. Callers name T
// explicitly because it fixes the field's width; the offset is not checked.
template <class T>
void put(std::string& b, size_t at, T value) {
  std::memcpy(b.data() + at, &value, sizeof value);
}

// A PE32+ image with one section holding "ret" and `code` bytes in all: enough for
// Authenticode.
std::string minimal_pe(size_t code) {
  // Rounds up to the 0x200 file alignment: 0 and 1 both give 0x200, 0x201 gives 0x400.
  const uint32_t raw = static_cast<uint32_t>((std::max<size_t>(code, 1) + 0x1FF) & ~size_t(0x1FF));
  std::string b(0x200 + raw, '\0');
  b[0] = 'M', b[1] = 'Z';
  put<uint32_t>(b, 0x3c, 0x40);
  b.replace(0x40, 4, std::string("PE\0\0", 4));
  size_t o = 0x44;
  // The 0xF0 is the optional header's size: 112 fixed bytes plus 16 data directories of 8. The
  // step to the section table below relies on the same number.
  put<uint16_t>(b, o, 0x8664), put<uint16_t>(b, o + 2, 1), put<uint16_t>(b, o + 16, 0xF0),
      put<uint16_t>(b, o + 18, 0x22);
  o += 20;  // optional header
  put<uint16_t>(b, o, 0x20b);
  put<uint32_t>(b, o + 4, raw);          // size of code
  put<uint32_t>(b, o + 16, 0x1000);      // entry point
  put<uint32_t>(b, o + 20, 0x1000);      // base of code
  put<uint64_t>(b, o + 24, 0x140000000);  // image base
  put<uint32_t>(b, o + 32, 0x1000);      // section alignment
  put<uint32_t>(b, o + 36, 0x200);       // file alignment
  put<uint16_t>(b, o + 40, 6), put<uint16_t>(b, o + 48, 6);
  // One page for the headers plus the section rounded up to whole pages: raw 0x200 gives 0x2000.
  put<uint32_t>(b, o + 56, 0x1000 + ((raw + 0xFFF) & ~0xFFFu));  // size of image
  put<uint32_t>(b, o + 60, 0x200);   // size of headers
  put<uint16_t>(b, o + 68, 3), put<uint16_t>(b, o + 70, 0x8160);
  put<uint64_t>(b, o + 72, 0x100000), put<uint64_t>(b, o + 80, 0x1000);
  put<uint64_t>(b, o + 88, 0x100000), put<uint64_t>(b, o + 96, 0x1000);
  put<uint32_t>(b, o + 108, 16);  // data directories
  o += 0xF0;  // section table
  b.replace(o, 5, ".text");
  put<uint32_t>(b, o + 8, raw), put<uint32_t>(b, o + 12, 0x1000);
  put<uint32_t>(b, o + 16, raw), put<uint32_t>(b, o + 20, 0x200);
  put<uint32_t>(b, o + 36, 0x60000020);
  b[0x200] = '\xC3';
  // A repeatable filler: the same size gives the same bytes, and the i >> 9 term makes
  // neighbouring 512-byte blocks differ.
  for (size_t i = 0x201; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + (i >> 9));
  return b;
}

// A stream of the MSI fixtures, found again by its text to tamper with it.
constexpr const char* kMsiPayload = "velto msi fixture payload";

}  // namespace

// Works on a copy so that gpg never writes to the shared keyring. gnupg_ is set before the first
// sh call, which exports it as GNUPGHOME.
Fixtures::Fixtures() {
  const std::string signer = test_signer_dir();
  if (signer.empty()) return;
  gnupg_ = (dir_ / "gnupg").string();
  sh("cp -r " + quote(signer + "/gnupg") + " " + quote(gnupg_) + " && chmod 700 " + quote(gnupg_));
}

// gpg leaves an agent running for this home. It is stopped here, while the directory still exists,
// because members are destroyed after this body.
Fixtures::~Fixtures() {
  if (!gnupg_.empty())
    (void)std::system(("GNUPGHOME=" + quote(gnupg_) + " gpgconf --kill gpg-agent 2>/dev/null").c_str());
}

// With set -e the first failing command ends the script. ASSERT_EQ returns from this function
// alone, so the calling builder carries on with the test already marked as failed.
void Fixtures::sh(const std::string& script) const {
  const std::string line = "set -e; export PATH=/usr/sbin:/usr/bin:/sbin:/bin GNUPGHOME=" + quote(gnupg_) + "; " + script;
  const int rc = std::system(("/bin/sh -c " + quote(line) + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(rc, 0) << script;
}

void Fixtures::authenticode(const fs::path& plain, const fs::path& out, Signer signer) const {
  if (signer == Signer::none) return sh("cp " + quote(plain) + " " + quote(out));
  const std::string s = test_signer_dir(), who = signer == Signer::accepted ? "leaf" : "other";
  sh("rm -f " + quote(out) + "; osslsigncode sign -certs " + quote(s + "/" + who + ".pem") +
     " -key " + quote(s + "/" + who + ".key") + " -h sha256 -n 'Velto Test' -in " +
     quote(plain) + " -out " + quote(out));
}

void Fixtures::pe(const fs::path& out, Signer signer, size_t code_bytes) const {
  authenticode(dir_.write("work/plain.exe", minimal_pe(code_bytes)), out, signer);
}

// The old database is removed first, so the CREATE TABLE meets a new one. The payload stream is
// what tamper later searches for.
void Fixtures::msi(const fs::path& out, Signer signer) const {
  const fs::path plain = dir_ / "work/plain.msi";
  const std::string build = "; msibuild " + quote(plain) + " ";
  dir_.write("work/msi-payload", kMsiPayload);
  sh("rm -f " + quote(plain) + build +
     "-s 'Velto Fixture' Velto ';1033' '{6F1B3C2A-5D4E-4F60-8A71-9B2C3D4E5F60}'" + build + "-q " +
     quote("CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL "
           "PRIMARY KEY `Property`)") +
     build + "-q " +
     quote("INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Velto Fixture')") +
     build + "-a payload " + quote(dir_ / "work/msi-payload"));
  authenticode(plain, out, signer);
}

void Fixtures::deb(const fs::path& out, Signer signer) const {
  const fs::path root = dir_ / "work/deb";
  dir_.write("work/deb/DEBIAN/control",
             "Package: velto-fixture\nVersion: 1.0\nArchitecture: all\n"
             "Maintainer: Velto <t@velto.invalid>\nDescription: fixture\n");
  dir_.write("work/deb/opt/velto-fixture/hello", "hello\n");
  std::string script = "dpkg-deb --root-owner-group --build " + quote(root) + " " + quote(out);
  if (signer != Signer::none) {
    // The file holds a key id, which the shell reads when the script runs.
    const std::string id = test_signer_dir() + (signer == Signer::accepted ? "/key.id" : "/other.id");
    script += "; debsigs --sign=origin -k $(cat " + quote(id) + ") " + quote(out);
  }
  sh(script);
}

void Fixtures::appimage(const fs::path& out, Signer signer) const {
  const std::string w = (dir_ / "work").string();
  std::string script = "mkdir -p " + quote(w) + "; cd " + quote(w) +
                       "; head -c 1024 /dev/zero > z1k; head -c 8192 /dev/zero > z8k"
                       "; objcopy --add-section .upd_info=z1k --add-section .sha256_sig=z1k"
                       " --add-section .sig_key=z8k /bin/true rt"
                       "; printf 'AI\\002' | dd of=rt bs=1 seek=8 conv=notrunc"
                       "; head -c 4096 /dev/urandom > payload; cat rt payload > " + quote(out);
  if (signer != Signer::none) {
    const std::string id = test_signer_dir() + (signer == Signer::accepted ? "/key.id" : "/other.id");
    // The digest is taken while .sha256_sig still holds zeros, and the signature is then written
    // over them, so a checker has to blank that section before hashing. objdump's sixth column is
    // the section's file offset in hex. conv=notrunc keeps the rest of the file, and the signature
    // must fit the section's 1024 bytes.
    script += "; f=" + quote(out) +
              "; so=$((0x$(objdump -h \"$f\" | awk '$2==\".sha256_sig\"{print $6}')))"
              "; printf %s \"$(sha256sum \"$f\" | cut -d' ' -f1)\" > digest; rm -f digest.asc"
              "; gpg --batch --yes -u $(cat " + quote(id) + ") --armor --textmode --detach-sign"
              " -o digest.asc digest"
              "; dd if=digest.asc of=\"$f\" bs=1 seek=$so conv=notrunc";
  }
  sh(script);
}

void tamper(const fs::path& file) {
  const std::string bytes = read_file(file);
  const std::string name = file.filename().string();
  size_t at = bytes.size() - 100;  // AppImage: its payload
  if (name.ends_with(".exe") || name.ends_with(".EXE")) at = 0x200;
  if (name.ends_with(".msi") || name.ends_with(".MSI")) at = bytes.find(kMsiPayload);
  // The name opens the 60-byte ar member header, so a match at 200 gives 276, the 17th byte of the
  // member's data.
  if (name.ends_with(".deb")) at = bytes.find("data.tar") + 60 + 16;
  // Also catches a payload text that was not found, as npos is larger than any size.
  ASSERT_LT(at, bytes.size());
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  // XOR with a nonzero value always changes the byte. Opening with in and out keeps the other
  // bytes, where out alone would empty the file.
  const char c = static_cast<char>(bytes[at] ^ 0x5A);
  f.write(&c, 1);
}

}  // namespace velto::test
