#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "halvek/commands.hpp"
#include "halvek/download.hpp"
#include "halvek/fixtures.hpp"
#include "halvek/install.hpp"
#include "halvek/programs.hpp"
#include "main/dispatcher.hpp"
#include "platform/code_signature.hpp"
#include "platform/private_folder.hpp"
#include "support/fake_programs.hpp"
#include "support/host_double.hpp"
#include "update/commands.hpp"

namespace velto::halvek {
namespace {

namespace fs = std::filesystem;
using test::error_answer;
using test::ok_answer;
using test::Signer;
using Calls = std::vector<std::vector<std::string>>;

// Both texts end in the Linux errno, 13 for EACCES and 2 for ENOENT. The tests compare whole
// answers, so wording and number both count.
const std::string kDenied = "Permission denied (os error 13)";
const std::string kMissing = "No such file or directory (os error 2)";

// Polls for things that happen on other threads or in started programs. The time is counted in
// sleeps of 20 ms, not by a clock: 5000 ms is 250 sleeps, and slow calls of `done` add to the real
// wait. `done` may run many times, so it has to be repeatable.
bool eventually(const std::function<bool()>& done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One more look after the last sleep; with ms at 0 it is the sole check.
  return done();
}

// The folders that installs made aside in a download folder.
std::vector<fs::path> folders_aside(const fs::path& folder) {
  std::vector<fs::path> out;
  // With an error code a missing folder gives an empty listing instead of an exception, so a
  // folder that no install has touched counts as having nothing aside.
  std::error_code ec;
  for (const auto& sub : fs::directory_iterator(folder, ec))
    if (sub.path().filename().string().rfind(".install-", 0) == 0) out.push_back(sub.path());
  return out;
}

// The files that installs moved or copied aside in a download folder.
std::vector<fs::path> files_aside(const fs::path& folder) {
  // The inner listing throws if a folder vanishes between the two steps, so this is for moments
  // when no install is at work.
  std::vector<fs::path> out;
  for (const fs::path& sub : folders_aside(folder))
    for (const auto& file : fs::directory_iterator(sub)) out.push_back(file.path());
  return out;
}

// A shell line that waits until `file` exists.
std::string wait_for(const fs::path& file) {
  // The path stands in single quotes and so must not hold one itself. The loop has no limit of its
  // own: a test that uses it has to create the file, or the script never ends.
  return "while [ ! -e '" + file.string() + "' ]; do sleep 0.02; done";
}

TEST(InstallerName, CleansAndChecksTheKind) {
  // The limit on both sides: 124 letters and the four characters of ".exe" make 128, which passes;
  // one letter more makes 129, which does not.
  const std::string n128 = std::string(124, 'a') + ".exe", n129 = "b" + n128;
  struct Case {
    std::string given, answer;
    bool ok;
  };
  // What counts is the part after the last slash of either kind, without spaces, brackets and the
  // dots at its ends. If nothing is left the name is bad, as for "dir/" and "..."; if something is
  // left without a known ending the kind is unsupported, as for "setup.exe.zip".
  const std::vector<Case> cases = {
      {"setup (1).exe", "setup1.exe", true},
      {"C:\\x\\y/Setup.EXE", "Setup.EXE", true},
      {"..tool.msi.", "tool.msi", true},
      {"a/b\\Velto.AppImage", "Velto.AppImage", true},
      {"pkg_1.0-2.deb", "pkg_1.0-2.deb", true},
      {"dir/", "bad installer name", false},
      {".exe", "unsupported installer kind", false},
      {"\xD9\x88\xD9\x84\xD8\xAA\xD9\x88.exe", "unsupported installer kind", false},
      {"...", "bad installer name", false},
      {"", "bad installer name", false},
      {"setup.exe.zip", "unsupported installer kind", false},
      {"setup.sh", "unsupported installer kind", false},
      {n128, n128, true},
      {n129, "bad installer name", false},
  };
  for (const auto& c : cases) {
    auto r = check_installer_name(c.given);
    EXPECT_EQ(r.ok(), c.ok) << c.given;
    // The answer column holds the cleaned name for accepted cases and the error text for the
    // others.
    EXPECT_EQ(r ? *r : r.error(), c.answer) << c.given;
  }
}

// A character's place in this text is its six-bit value, so the order matters. The encoder in
// Store::stream, the reference decoder and the generated texts below all index into it.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

TEST(Base64, DecodesAsTheShellsOwnDecoder) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  // The decoder is lenient in fixed ways. Space, tab, CR and LF are skipped, but vertical tab and
  // form feed are refused. The first "=" ends the text whatever follows, so "=garbage-" is a good,
  // empty text. Bits that do not fill a byte are dropped: "a" brings 6 bits and no byte, "aGk"
  // brings 18 bits, two bytes and 2 bits dropped.
  const std::vector<Case> cases = {
      {"aGk=", true, "hi"},
      {"aGk", true, "hi"},
      {"aGk=!!", true, "hi"},
      {"aG k\r\n=", true, "hi"},
      {"aGk-", false, ""},
      {"a", true, ""},
      {"", true, ""},
      {"a\tG\nk", true, "hi"},
      {"aGk_", false, ""},
      {"aGk\v", false, ""},
      {"aGk\f", false, ""},
      {"aG\xC3\xA9", false, ""},
      {"/+8=", true, "\xFF\xEF"},
      {"AAAA", true, std::string(3, '\0')},
      {"aGVsbG8gd29ybGQ", true, "hello world"},
      {"=garbage-", true, ""},
      // Long runs, broken mid-group and taken up again.
      {"aGVsbG8gd29ybGQh", true, "hello world!"},
      {"aGVsbG8g\nd29y bGQh", true, "hello world!"},
      {"aGVsbG8gd2\r\n9ybGQhaGVsbG8g", true, "hello world!hello "},
      {"aGVsbG8gd29ybA==aGVs", true, "hello worl"},
      {"aGVsbG8gd29ybGQh-", false, ""},
      {"aGVsbG8gd29ybGQ\xFF", false, ""},
  };
  for (const auto& c : cases) {
    // Decoding overwrites its argument, so it works on a copy and the case's own text stays for
    // the messages.
    std::string text = c.text;
    auto r = decode_base64_in_place(text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    // After a refusal the error text is compared and nothing is expected of the buffer, which may
    // have been partly overwritten.
    if (r)
      EXPECT_EQ(text, c.bytes) << c.text;
    else
      EXPECT_EQ(r.error(), "bad base64");
  }
  // A long text with whitespace now and then, where the writes fall behind the reads by ever
  // more, decodes as the same text without it.
  std::string spaced, plain;
  // The generator wraps modulo 2^32, which is defined for unsigned numbers, so a failure repeats
  // on the next run. Characters come from bits 8 to 13 and the spaces from bits 16 and up, about
  // one in 97. The 200,000 characters are 50,000 whole groups, or 150,000 bytes.
  for (uint32_t i = 0, x = 7; i < 200'000; ++i, x = x * 1103515245 + 12345) {
    if ((x >> 16) % 97 == 0) spaced += ' ';
    spaced += kAlphabet[(x >> 8) % 64];
    plain += kAlphabet[(x >> 8) % 64];
  }
  // Both sides come from the decoder under test, so this compares its handling of whitespace with
  // its plain path; the fixed bytes are checked by the table above.
  ASSERT_TRUE(decode_base64_in_place(spaced));
  ASSERT_TRUE(decode_base64_in_place(plain));
  EXPECT_EQ(spaced, plain);
}

// Long texts are decoded a block at a time: every byte value at every place of a block, and a
// text of every length around the block sizes, give what one character at a time gives.
TEST(Base64, LongTextsDecodeAsOneCharacterAtATime) {
  // The plain reference: it takes one character at a time and keeps no block logic, so it can be
  // checked by reading. No value means the text is refused.
  auto by_character = [](std::string_view text) -> std::optional<std::string> {
    std::string out;
    uint32_t bits = 0;
    int pending = 0;
    for (const char c : text) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      // Leaving the loop here, not refusing, is what makes everything after the first "="
      // irrelevant, even characters outside the alphabet.
      if (c == '=') break;
      const size_t value = kAlphabet.find(c);
      if (value == std::string_view::npos || c == '\0') return std::nullopt;
      // `pending` counts the low bits not yet written; older ones stay above them until they are
      // shifted out, and the cast to char below cuts them off. For "aGk" the values are 26, 6 and
      // 36: after the second, 12 bits are pending and 0x68 is written with 4 left; after the
      // third, 10 are pending and 0x69 is written with 2 left, giving "hi".
      bits = (bits << 6) | static_cast<uint32_t>(value);
      if ((pending += 6) >= 8) out.push_back(static_cast<char>(bits >> (pending -= 8)));
    }
    return out;
  };
  // An ASSERT inside a lambda leaves the lambda and not the test, so after a mismatch the
  // remaining texts are still checked.
  auto check = [&](const std::string& text) {
    std::string decoded = text;
    const auto expected = by_character(text);
    const auto r = decode_base64_in_place(decoded);
    ASSERT_EQ(r.ok(), expected.has_value()) << text;
    if (r) {
      ASSERT_EQ(decoded, *expected) << text;
    }
  };
  // A text of 200 valid characters without padding or whitespace, so that in the loop below the
  // one replaced character decides whether it passes.
  std::string base;
  for (uint32_t i = 0, x = 11; i < 200; ++i, x = x * 1103515245 + 12345)
    base += kAlphabet[(x >> 8) % 64];
  // The places lie at the start, at the end and on both sides of 16, 32, 64 and 128, where a
  // decoder working in blocks changes from one block to the next or to its tail. That makes 256
  // values at 14 places, 3584 texts.
  for (int c = 0; c < 256; ++c)
    for (size_t at : {0, 1, 7, 15, 16, 31, 32, 33, 63, 64, 100, 127, 128, 199}) {
      std::string text = base;
      text[at] = static_cast<char>(c);
      check(text);
    }
  // The lengths run through every remainder of 4, so cut-off groups with 6, 12 and 18 bits are met
  // after long runs as well as in short texts.
  for (size_t n = 0; n <= 200; ++n) check(base.substr(0, n));
}

TEST(Progress, PercentRoundsHalfAwayAndCapsAtOneHundred) {
  struct Case {
    uint64_t received, total;
    int32_t percent;
  };
  // Halves go up: 1 of 200 is 0.5 and gives 1, 1 of 8 is 12.5 and gives 13, while 1 of 400 is 0.25
  // and gives 0. A total of 0 stands for unknown and gives -1. The last pair would overflow 64
  // bits if the count were simply multiplied by 100.
  const std::vector<Case> cases = {{1, 200, 1},   {199, 200, 100}, {250, 200, 100}, {5, 0, -1},
                                   {0, 0, -1},    {1, 8, 13},      {0, 9, 0},       {1, 3, 33},
                                   {1, 400, 0},   {3, 400, 1},     {UINT64_MAX, UINT64_MAX, 100}};
  for (const auto& c : cases)
    EXPECT_EQ(progress_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
  // The payload is compared as text, so the order of its keys is part of the expectation.
  EXPECT_EQ(progress_payload(2, 200, 1), R"({"received":2,"total":200,"percent":1})");
}

// A private temporary folder and home for one test; the download states registered as the
// setup hook does.
class Store : public ::testing::Test {
 protected:
  // The sandbox's tmp and home are made here, but not the download folders inside tmp: begin has
  // to create those itself, with its own mode. The states are shared with the app, which lets a
  // test lock a slot and look at what the commands left in it.
  Store()
      : tmp_env_("TMPDIR", (sandbox_ / "tmp").string()),
        home_env_("HOME", (sandbox_ / "home").string()) {
    fs::create_directories(sandbox_ / "tmp");
    fs::create_directories(sandbox_ / "home");
    app_->states().manage(store_);
    app_->states().manage(update_);
    main_ = app_->add_window("main", "https://app.velto.localhost/app/halvek-desktop");
  }

  // Going through the dispatcher instead of calling the command's function makes the reading of
  // arguments and the look-up of states part of the test.
  test::Answer run(const std::string& command, Json args = Json::object()) {
    return test::call(shell::command_dispatcher, command, std::move(args), main_);
  }
  fs::path store_folder() const { return sandbox_ / "tmp" / kStoreFolder; }
  fs::path update_folder() const { return sandbox_ / "tmp" / kUpdateFolder; }

  // Streams the file through begin and one chunk of the slot's family.
  test::Answer stream(const std::string& family, const std::string& name, const std::string& bytes,
                      Json total = nullptr) {
    // A null total means that the size is unknown. A failed begin is reported but does not stop
    // the function, since an ASSERT cannot be used where a value is returned.
    auto begun = run("velto_" + family + "_begin", {{"filename", name}, {"total", total}});
    EXPECT_TRUE(begun.ok) << begun.text;
    std::string encoded;
    {
      // The encoder keeps the bits not yet written at the low end of `acc`; what is shifted out at
      // the top has been written already, since at most 4 bits wait when the next byte comes in.
      uint32_t acc = 0;
      int bits = 0;
      for (unsigned char c : bytes) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) encoded += kAlphabet[(acc >> (bits -= 6)) & 63];
      }
      // The last bits are filled up with zeros to make six. For "hi" the 4 bits 1001 are left,
      // become 100100, which is 36 or "k", and one "=" completes "aGk=".
      if (bits) encoded += kAlphabet[(acc << (6 - bits)) & 63];
      while (encoded.size() % 4) encoded += '=';
    }
    // The answer handed back is the chunk's: the number of bytes received since begin.
    return run("velto_" + family + "_chunk", {{"data", encoded}});
  }

  // Has to be declared before the two environment members, whose initialisers use its path.
  // Destruction runs the other way round, so TMPDIR and HOME are restored before the folder they
  // pointed at goes away.
  test::TempDir sandbox_;
  test::ScopedEnv tmp_env_, home_env_;
  std::shared_ptr<test::FakeApp> app_ = std::make_shared<test::FakeApp>();
  std::shared_ptr<HalvekDownloadState> store_ = std::make_shared<HalvekDownloadState>();
  std::shared_ptr<UpdateDownloadState> update_ = std::make_shared<UpdateDownloadState>();
  std::shared_ptr<test::FakeWindow> main_;
};

TEST_F(Store, BeginChunkAndCancelKeepTheSlotAndTheFile) {
  // The name on disk is the cleaned one, which is also how begin answers: the page learns the path
  // from the answer and cannot derive it from the name it sent.
  const fs::path file = store_folder() / "setup1.exe";
  EXPECT_EQ(run("velto_halvek_begin", {{"filename", "setup (1).exe"}}),
            ok_answer(file.string()));
  struct stat st{};
  // The folder must be closed to group and others; FoldersPlantedByOthersOrAsLinksAreRefused shows
  // that begin turns down one that is not.
  ASSERT_EQ(::stat(store_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(run("velto_halvek_chunk", {{"data", "aGk="}}), ok_answer(2));
  // An empty chunk is a valid one that adds nothing and answers the count so far.
  EXPECT_EQ(run("velto_halvek_chunk", {{"data", ""}}), ok_answer(2));
  EXPECT_EQ(run("velto_halvek_chunk", {{"data", "aGk-"}}), error_answer("bad base64"));
  // The refused chunk before this one left neither bytes nor count behind: "IQ" is the one byte
  // "!", and 2 + 1 gives 3.
  EXPECT_EQ(run("velto_halvek_chunk", {{"data", "IQ"}}), ok_answer(3));
  EXPECT_EQ(test::read_file(file), "hi!");
  EXPECT_TRUE(app_->events().empty());  // the store's chunks report nothing

  // Begin again with the same name: emptied, counted from 0; another name leaves the first.
  EXPECT_TRUE(run("velto_halvek_begin", {{"filename", "setup1.exe"}, {"total", 9u}}).ok);
  EXPECT_EQ(test::read_file(file), "");
  EXPECT_EQ(run("velto_halvek_chunk", {{"data", "aGk"}}), ok_answer(2));
  EXPECT_TRUE(run("velto_halvek_begin", {{"filename", "other.msi"}}).ok);
  EXPECT_TRUE(fs::exists(file));

  EXPECT_EQ(run("velto_halvek_cancel"), ok_answer(nullptr));
  EXPECT_FALSE(fs::exists(store_folder() / "other.msi"));
  // A second cancel with nothing in the slot answers the same as the first, so a page may cancel
  // without knowing whether a download is open.
  EXPECT_EQ(run("velto_halvek_cancel"), ok_answer(nullptr));
  EXPECT_EQ(run("velto_halvek_chunk", {{"data", "aGk="}}), error_answer(kNoDownloadText));
  // Neither the total of 9 announced for setup1.exe nor the 2 bytes it received may show up in the
  // emptied slot.
  auto slot = store_->slot.lock();
  EXPECT_EQ((*slot)->total, 0u);
  EXPECT_EQ((*slot)->received, 0u);
}

TEST_F(Store, ArgumentsAndStateComeFromTheHost) {
  // The total is unsigned, so a negative one is refused while the arguments are read. The wording
  // is left open here and just the refusal is checked.
  EXPECT_EQ(run("velto_halvek_begin", {{"filename", "x.exe"}, {"total", -1}}).ok, false);
  EXPECT_EQ(run("velto_halvek_begin", {{"filename", "..."}}), error_answer("bad installer name"));
  EXPECT_EQ(run("velto_update_begin", {{"filename", "x.zip"}}),
            error_answer("unsupported installer kind"));
  auto missing = run("velto_halvek_chunk");
  EXPECT_EQ(missing.text, "invalid args `data` for command `velto_halvek_chunk`: command "
                          "velto_halvek_chunk missing required key data");
  // Without the setup hook's states the host answers before the body.
  auto bare = std::make_shared<test::FakeApp>();
  auto window = bare->add_window("main", "https://app.velto.localhost/");
  auto unmanaged = test::call(shell::command_dispatcher, "velto_update_install", Json::object(), window);
  // Searching backwards from position 0 can match at the start alone, so this is a test for a
  // prefix; the rest of the host's message is not fixed.
  EXPECT_EQ(unmanaged.text.rfind("state not managed for field `slot` on command `velto_update_install`", 0), 0u)
      << unmanaged.text;
}

TEST_F(Store, UpdateChunksReportProgressToEveryWebView) {
  EXPECT_TRUE(run("velto_update_begin", {{"filename", "Velto-1.2.exe"}, {"total", 200u}}).ok);
  EXPECT_EQ(run("velto_update_chunk", {{"data", "aGk="}}), ok_answer(2));
  EXPECT_EQ(run("velto_update_chunk", {{"data", ""}}), ok_answer(2));
  // A refused chunk reports nothing, while the empty one before it did: three chunks, two events.
  EXPECT_EQ(run("velto_update_chunk", {{"data", "!"}}), error_answer("bad base64"));
  const std::vector<test::EmittedEvent> expected = {
      {"velto://update-progress", R"({"received":2,"total":200,"percent":1})"},
      {"velto://update-progress", R"({"received":2,"total":200,"percent":1})"}};
  EXPECT_EQ(app_->events(), expected);
  EXPECT_EQ(test::read_file(update_folder() / "Velto-1.2.exe"), "hi");
}

TEST_F(Store, PoisonedSlotsAnswerStatePoisoned) {
  // An exception while the guard is held marks the slot for good.
  EXPECT_THROW(
      {
        auto guard = store_->slot.lock();
        (*guard)->received = 99;
        throw std::runtime_error("failed halfway");
      },
      std::runtime_error);
  // The second way to a poisoned slot, set directly; the store's slot above got there through an
  // exception while its guard was alive. Both must give the same answer from the commands.
  update_->slot.poison();
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"velto_halvek_begin", {{"filename", "a.exe"}}},
           {"velto_halvek_chunk", {{"data", "aGk="}}},
           {"velto_halvek_cancel", Json::object()},
           {"velto_halvek_install", Json::object()},
           {"velto_update_begin", {{"filename", "a.exe"}}},
           {"velto_update_chunk", {{"data", "aGk="}}},
           {"velto_update_install", Json::object()}})
    EXPECT_EQ(run(command, args), error_answer(kPoisonedText)) << command;
  // Begin made its file before it met the lock.
  EXPECT_TRUE(fs::exists(store_folder() / "a.exe"));
  EXPECT_TRUE(app_->events().empty());
}

// A store install takes the slot (and moves its file aside) between a begin's making of the
// file and its lock: the begin still leaves a file for its chunks.
TEST_F(Store, BeginWhileAnInstallMovesTheSameName) {
  EXPECT_TRUE(stream("halvek", "a.exe", "old").ok);
  // Holding the lock stops the begin on the other thread at the point of interest: its file is
  // made, its slot is not yet filled.
  auto held = store_->slot.lock();
  test::Answer begun;
  std::thread page([&] { begun = run("velto_halvek_begin", {{"filename", "a.exe"}}); });
  // The file held the three bytes of "old", so a size of 0 shows that the begin has emptied it and
  // is now at the lock or just before it.
  ASSERT_TRUE(eventually([&] { return fs::file_size(store_folder() / "a.exe") == 0; }));
  fs::rename(store_folder() / "a.exe", sandbox_ / "moved-by-install.exe");
  // The lock has to be released before the join, since the begin on the other thread cannot finish
  // without it.
  held.reset();
  page.join();
  EXPECT_TRUE(begun.ok) << begun.text;
  // The rename took away the file that the begin had made, so this passes only if the begin looked
  // again, and made a new one, once it had the lock.
  EXPECT_EQ(run("velto_halvek_chunk", {{"data", "aGk="}}), ok_answer(2));
  EXPECT_EQ(test::read_file(store_folder() / "a.exe"), "hi");
}

TEST_F(Store, ChunkNeverRecreatesOrFollowsTheFile) {
  const fs::path file = store_folder() / "a.exe";
  EXPECT_TRUE(run("velto_halvek_begin", {{"filename", "a.exe"}}).ok);
  fs::remove(file);
  // A chunk opens a file that must exist already. If it created one, a download whose file was
  // removed would go on with its first bytes missing.
  EXPECT_EQ(run("velto_halvek_chunk", {{"data", "aGk="}}), error_answer(kMissing));
  EXPECT_FALSE(fs::exists(file));
  // Swapped for a link to a file of the user's: nothing is written through it.
  const fs::path victim = sandbox_.write("home/.bashrc", "keep\n");
  fs::create_symlink(victim, file);
  EXPECT_EQ(run("velto_halvek_chunk", {{"data", "aGk="}}),
            error_answer("Too many levels of symbolic links (os error 40)"));
  EXPECT_EQ(test::read_file(victim), "keep\n");
  // Neither of the two refused chunks may count, or a later size check would compare the total
  // with bytes that were never written.
  auto slot = store_->slot.lock();
  EXPECT_EQ((*slot)->received, 0u);
}

TEST_F(Store, FoldersPlantedByOthersOrAsLinksAreRefused) {
  const fs::path victim = sandbox_.write("home/.bashrc", "keep\n");
  const fs::path elsewhere = sandbox_ / "elsewhere";
  fs::create_directories(elsewhere);
  // `other_owner` marks the cases that need root to set up, so they can be left out by name and
  // not fail.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
    bool other_owner = false;
  };
  const std::vector<Case> cases = {
      {"another user's folder",
       [](const fs::path& f) {
         fs::create_directories(f);
         ASSERT_EQ(::chown(f.c_str(), 4242, 4242), 0);
       },
       true},
      {"our folder, writable by all",
       [](const fs::path& f) {
         // The mode is set in a second step because the one given at creation is cut down by the
         // umask; with a umask of 022 the folder would end up as 0755 and not test the case.
         fs::create_directories(f);
         ::chmod(f.c_str(), 0777);
       }},
      {"our folder, writable by the group",
       [](const fs::path& f) {
         fs::create_directories(f);
         ::chmod(f.c_str(), 0770);
       }},
      {"a link to a folder",
       [&](const fs::path& f) { fs::create_directory_symlink(elsewhere, f); }},
      {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }},
  };
  // Only root can hand a folder to another user.
  const bool can_chown = ::geteuid() == 0;
  std::string left_out;
  for (const auto& c : cases) {
    if (c.other_owner && !can_chown) {
      left_out += (left_out.empty() ? "" : ", ") + c.name;
      continue;
    }
    // Removing a planted link removes the link and not its target, so `elsewhere` stays in place
    // for the check below.
    fs::remove_all(store_folder());
    c.plant(store_folder());
    EXPECT_EQ(run("velto_halvek_begin", {{"filename", "a.exe"}}), error_answer(kDenied)) << c.name;
    // A refusal alone is not enough: nothing may have been created through the link before it.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << c.name;
  }
  // Inside our own folder, a link planted as the file is not followed.
  fs::remove_all(store_folder());
  // The folder is made by the same function the platform offers for it, so it is acceptable and
  // the refusal that follows comes from the link at the file's place.
  ASSERT_TRUE(platform::private_temp_folder(kStoreFolder).ok());
  fs::create_symlink(victim, store_folder() / "a.exe");
  EXPECT_EQ(run("velto_halvek_begin", {{"filename", "a.exe"}}),
            error_answer("Too many levels of symbolic links (os error 40)"));
  EXPECT_EQ(test::read_file(victim), "keep\n");
  // The skip stands at the end, after the remaining cases have run. A failed check still makes the
  // test fail, as a skip does not cover it.
  if (!left_out.empty())
    GTEST_SKIP() << "the other cases ran; left out (planting a folder owned by another "
                    "user needs root): "
                 << left_out;
}

// Signed fixtures of every kind against the test build's signer.
class Signed : public Store {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running. The members, the fixtures among them,
    // have been constructed by then.
    if (test::test_signer_dir().empty()) GTEST_SKIP() << "this build has no test signer";
  }
  // The ending, in any case, chooses the kind, and whatever has no ending listed here becomes a
  // PE. Calling it again with the same name writes to the same path, so the earlier file has to be
  // used first.
  fs::path make(const std::string& name, Signer signer, bool tampered = false) {
    const fs::path out = sandbox_ / "fixtures" / name;
    fs::create_directories(out.parent_path());
    const std::string lower = ascii_lower(name);
    if (ends_with(lower, ".deb")) fixtures_.deb(out, signer);
    else if (ends_with(lower, ".msi"))
      fixtures_.msi(out, signer);
    else if (ends_with(lower, ".appimage")) fixtures_.appimage(out, signer);
    else fixtures_.pe(out, signer);
    // The byte is changed after signing: the signature is still there and well formed but no
    // longer matches the content, which is a different case from an unsigned file.
    if (tampered) test::tamper(out);
    return out;
  }
  // Streams a fixture into a slot.
  test::Answer stream_file(const std::string& family, const fs::path& file, Json total = nullptr) {
    // The download keeps the fixture's file name, and with it the ending that later decides how it
    // is installed.
    return stream(family, file.filename().string(), test::read_file(file), std::move(total));
  }
  test::Fixtures fixtures_;
};

TEST_F(Signed, EachKindPassesOnlyWithTheAcceptedSignerIntact) {
  const std::string not_signed = "signature check failed: not signed by an accepted signer";
  struct Case {
    std::string name;
    Signer signer;
    bool tampered;
    bool ok;
  };
  // The four kinds go through the same four rows: intact, tampered, signed with the other key, not
  // signed. The first row is needed as well, since a check that refused everything would pass the
  // other three.
  const std::vector<Case> cases = {
      {"app.exe", Signer::accepted, false, true},
      {"app.exe", Signer::accepted, true, false},
      {"app.exe", Signer::other, false, false},
      {"app.exe", Signer::none, false, false},
      {"app.msi", Signer::accepted, false, true},
      {"app.msi", Signer::accepted, true, false},
      {"app.msi", Signer::other, false, false},
      {"app.msi", Signer::none, false, false},
      {"pkg.deb", Signer::accepted, false, true},
      {"pkg.deb", Signer::accepted, true, false},
      {"pkg.deb", Signer::other, false, false},
      {"pkg.deb", Signer::none, false, false},
      {"App.AppImage", Signer::accepted, false, true},
      {"App.AppImage", Signer::accepted, true, false},
      {"App.AppImage", Signer::other, false, false},
      {"App.AppImage", Signer::none, false, false},
  };
  for (const auto& c : cases) {
    const fs::path file = make(c.name, c.signer, c.tampered);
    auto checked = platform::verify_installer(file, platform::build_signers());
    EXPECT_EQ(checked.ok(), c.ok) << c.name << " signer " << int(c.signer) << " tampered " << c.tampered;
    // Tampered, wrongly signed and unsigned files share one text, so the page cannot tell from the
    // answer which of them it was.
    if (!checked) {
      EXPECT_EQ(checked.error(), not_signed) << c.name;
    }
    // No signer set (the default build): every kind refuses, signed or not.
    auto none = platform::verify_installer(file, platform::AcceptedSigners{});
    EXPECT_EQ(none.ok() ? "" : none.error(),
              "signature check failed: no accepted signer for this kind") << c.name;
  }
  // A verifier that is not there, or named without an absolute path, refuses.
  platform::AcceptedSigners missing = platform::build_signers();
  missing.osslsigncode = "/nonexistent/osslsigncode";
  missing.debsig_verify = "debsig-verify";
  missing.gpgv = "/nonexistent/gpgv";
  for (const auto& [name, signer] :
       {std::pair{"good.exe", Signer::accepted}, std::pair{"good.msi", Signer::accepted},
        std::pair{"good.deb", Signer::accepted}, std::pair{"good.AppImage", Signer::accepted}})
    EXPECT_EQ(platform::verify_installer(make(name, signer), missing).error(),
              "signature check failed: verifier not available") << name;
  // Not an ELF at all, under an AppImage's name.
  const fs::path text = sandbox_.write("fixtures/Fake.AppImage", "#!/bin/sh\necho hi\n");
  EXPECT_FALSE(platform::verify_installer(text, platform::build_signers()).ok());
}

TEST_F(Signed, StoreInstallTable) {
  test::FakePrograms fakes;
  // An exit code other than 0 shows that the answers below carry the code of the program and not a
  // default.
  fakes.add("cmd", {.exit_code = 3});
  fakes.add("apt-get", {.exit_code = 0});
  fakes.add("pkexec", {.exit_code = 0});

  // Begin without a chunk: incomplete, and the slot is empty afterwards.
  EXPECT_TRUE(run("velto_halvek_begin", {{"filename", "a.exe"}}).ok);
  EXPECT_EQ(run("velto_halvek_install", {{"kind", "exe"}}), error_answer(kIncompleteText));
  EXPECT_FALSE(fs::exists(store_folder() / "a.exe"));
  EXPECT_EQ(run("velto_halvek_install"), error_answer(kNoDownloadText));
  // The kind may be left out, as in the call before, but a value of the wrong type is refused.
  EXPECT_FALSE(run("velto_halvek_install", {{"kind", 5}}).ok);

  // Announced 1000, brought fewer: incomplete, deleted.
  const fs::path signed_exe = make("app.exe", Signer::accepted);
  EXPECT_TRUE(stream_file("halvek", signed_exe, 1000u).ok);
  EXPECT_EQ(run("velto_halvek_install"), error_answer(kIncompleteText));
  EXPECT_FALSE(fs::exists(store_folder() / "app.exe"));

  // Unsigned and tampered: refused, deleted, nothing run.
  for (const fs::path& bad : {make("bad.exe", Signer::none), make("bad2.exe", Signer::accepted, true)}) {
    EXPECT_TRUE(stream_file("halvek", bad).ok);
    auto answer = run("velto_halvek_install");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text.rfind("signature check failed", 0), 0u) << answer.text;
    EXPECT_FALSE(fs::exists(store_folder() / bad.filename()));
  }
  // Four installs have been refused by now, two as incomplete and two by the signature check, and
  // none of them may have reached cmd.
  EXPECT_EQ(fakes.calls("cmd"), Calls{});

  // Signed, total unknown: run through cmd from a folder of its own, answered with its exit
  // code; the file and its folder are gone afterwards.
  EXPECT_TRUE(stream_file("halvek", signed_exe).ok);
  EXPECT_EQ(run("velto_halvek_install"), ok_answer(Json{{"exit", 3}}));
  ASSERT_EQ(fakes.calls("cmd").size(), 1u);
  // The path is the fifth argument, after /C, start, the empty title and /wait. It has to be read
  // from the record because the folder's name is made up at install time.
  const fs::path ran = fakes.calls("cmd")[0].at(4);
  // start takes a first quoted argument as a window title, so the empty one keeps it from
  // mistaking the path for that. /wait holds cmd until the installer has ended, which the answer
  // with an exit code depends on.
  EXPECT_EQ(fakes.calls("cmd")[0],
            (std::vector<std::string>{"/C", "start", "", "/wait", ran, "/S"}));
  EXPECT_EQ(ran.filename(), "app.exe");
  // Between the download folder and the file lies the install's own folder, which lets the file
  // keep its name while the page is free to use the same name again.
  EXPECT_EQ(ran.parent_path().parent_path(), store_folder());
  EXPECT_FALSE(fs::exists(ran.parent_path()));

  // An MSI by its name, in any case, goes to msiexec.
  const fs::path msi = make("setup.MSI", Signer::accepted);
  // Here the announced total equals the size, which covers the passing side of the size check; the
  // run above had no total at all.
  EXPECT_TRUE(stream_file("halvek", msi, Json(fs::file_size(msi))).ok);
  EXPECT_EQ(run("velto_halvek_install"), ok_answer(Json{{"exit", 3}}));
  const std::vector<std::string> msi_call = fakes.calls("cmd").back();
  // The size comes first because the checks below index into the call.
  ASSERT_EQ(msi_call.size(), 8u);
  EXPECT_EQ(fs::path(msi_call[6]).filename(), "setup.MSI");
  EXPECT_EQ(msi_call, (std::vector<std::string>{"/C", "start", "", "/wait", "msiexec", "/i",
                                                msi_call[6], "/qn"}));

  // A signed package goes to apt-get (directly as root, else through pkexec).
  const fs::path deb = make("velto-pkg.deb", Signer::accepted);
  EXPECT_TRUE(stream_file("halvek", deb).ok);
  EXPECT_EQ(run("velto_halvek_install"), ok_answer(Json{{"exit", 0}}));
  // Which of the two programs is called depends on who runs the tests, so both are faked and the
  // matching record is picked.
  const Calls apt = ::geteuid() == 0 ? fakes.calls("apt-get") : fakes.calls("pkexec");
  ASSERT_EQ(apt.size(), 1u);
  const std::string deb_path = apt[0].back();
  EXPECT_EQ(fs::path(deb_path).filename(), "velto-pkg.deb");
  const std::vector<std::string> apt_args = {"install", "--yes", deb_path};
  // pkexec receives "apt-get" as its first argument; leaving that one out makes the rest
  // comparable with a direct call.
  EXPECT_EQ(::geteuid() == 0 ? apt[0] : std::vector<std::string>(apt[0].begin() + 1, apt[0].end()),
            apt_args);
  // Asking for the form without root explicitly covers the pkexec line even when the tests
  // themselves run as root.
  EXPECT_EQ(store_install_command(deb_path, false),
            (CommandLine{"pkexec", {"apt-get", "install", "--yes", deb_path}}));

  // A signed AppImage is copied into ~/Applications with its run bit; nothing runs.
  const fs::path image = make("Velto.AppImage", Signer::accepted);
  EXPECT_TRUE(stream_file("halvek", image).ok);
  EXPECT_EQ(run("velto_halvek_install"), ok_answer(Json{{"exit", 0}}));
  const fs::path installed = sandbox_ / "home/Applications/Velto.AppImage";
  EXPECT_EQ(test::read_file(installed), test::read_file(image));
  struct stat st{};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(store_folder() / "Velto.AppImage"));
  EXPECT_EQ(files_aside(store_folder()), std::vector<fs::path>{});
}

TEST_F(Signed, StoreInstallerEndedBySignal) {
  const fs::path signed_exe = make("app.exe", Signer::accepted);
  // Killed by a signal: never exit 0.
  test::FakePrograms fakes;
  fakes.add("cmd", {.script = "kill -KILL $$"});
  EXPECT_TRUE(stream_file("halvek", signed_exe).ok);
  // A signal gives no exit code, so 128 plus its number is answered: 128 + 9 = 137. Answering 0
  // would tell the page that the install had worked.
  EXPECT_EQ(run("velto_halvek_install"), ok_answer(Json{{"exit", 137}}));
}

// An installer that cannot be started answers its start error and leaves the checked file where
// the page put it, with nothing aside; a download the page began anew under that name is kept.
TEST_F(Signed, StoreInstallerThatCannotStartLeavesTheDownload) {
  // The expected errors differ by how the start fails: for the first three no program is found,
  // for the AppImage its target folder cannot be made.
  struct Case {
    std::string name, error;
  };
  const std::vector<Case> cases = {
      {"app.exe", kMissing},
      {"setup.msi", kMissing},
      {"velto-pkg.deb", kMissing},
      {"Velto.AppImage", "Not a directory (os error 20)"},
  };
  std::vector<fs::path> made;
  for (const auto& c : cases) made.push_back(make(c.name, Signer::accepted));
  // No cmd, pkexec or apt-get on PATH, and a file where ~/Applications would be.
  test::FakePrograms fakes(/*only=*/true);
  // A plain file where a folder is wanted makes the copy fail with ENOTDIR, number 20.
  sandbox_.write("home/Applications", "not a folder");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(stream_file("halvek", made[i]).ok);
    EXPECT_EQ(run("velto_halvek_install"), error_answer(cases[i].error));
    // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
    EXPECT_TRUE(test::read_file(store_folder() / cases[i].name) == test::read_file(made[i]))
        << "not the downloaded bytes";
    EXPECT_EQ(folders_aside(store_folder()), std::vector<fs::path>{});
    // The file is back in its place but the slot stays empty: another try needs a new begin.
    EXPECT_EQ(run("velto_halvek_install"), error_answer(kNoDownloadText));
  }

  EXPECT_TRUE(stream_file("halvek", made[0]).ok);
  // The two halves of the install command are called one by one, because the new download has to
  // arrive after the slot has been emptied and before the install fails.
  auto taken = take_download(store_->slot);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_TRUE(stream("halvek", "app.exe", "next").ok);
  auto done = install_download(*taken->path, taken->total, taken->received);
  EXPECT_EQ(done ? "" : done.error(), kMissing);
  // Putting the checked file back must not replace the one the page has begun since, even though
  // both have the same name.
  EXPECT_EQ(test::read_file(store_folder() / "app.exe"), "next");
  EXPECT_EQ(folders_aside(store_folder()), std::vector<fs::path>{});
  // The new download goes on undisturbed: the 4 bytes of "next" and one more make 5.
  EXPECT_EQ(run("velto_halvek_chunk", {{"data", "IQ=="}}), ok_answer(5));
}

// The page rewrites the file of its download between the check and the use (a verifier that
// passes, then writes unsigned bytes where the next begin of the same name would): what is
// installed is what was checked.
TEST_F(Signed, StoreInstallsTheBytesItChecked) {
  test::FakePrograms fakes;
  const fs::path got = sandbox_ / "installer-read";
  // The fake copies the file it was told to install. If the last argument is /qn the call has the
  // msiexec form and the path is the seventh argument, otherwise it is the fifth.
  fakes.add("cmd",
            {.script = "for a; do f=$a; done; [ \"$f\" = /qn ] && f=$7 || f=$5; cp \"$f\" '" +
                       got.string() + "'"});
  // As root the call is "install --yes path", so the path is third; through pkexec "apt-get" comes
  // first and moves it to fourth.
  fakes.add("apt-get", {.script = "cp \"$3\" '" + got.string() + "'"});
  fakes.add("pkexec", {.script = "cp \"$4\" '" + got.string() + "'"});
  const fs::path unsigned_bytes = sandbox_.write("fixtures/unsigned", "not what was checked");
  const platform::AcceptedSigners real = platform::build_signers();
  for (const std::string name : {"app.exe", "setup.msi", "velto-pkg.deb", "Velto.AppImage"}) {
    SCOPED_TRACE(name);
    const fs::path good = make(name, Signer::accepted);
    // Without this a copy left by the round before could stand in for a program that was not
    // started.
    fs::remove(got);
    platform::AcceptedSigners rewriting = real;
    // The three verifiers are wrapped alike, so the loop need not know which of them serves which
    // kind.
    for (std::string* verifier :
         {&rewriting.osslsigncode, &rewriting.debsig_verify, &rewriting.gpgv}) {
      // The wrapper runs the real verifier with the same arguments and passes a failure on. After
      // a pass it overwrites the file in the download folder, the place the page can write to,
      // before the install goes on to use its own copy.
      const fs::path wrapper = sandbox_.write(
          "wrappers/" + fs::path(*verifier).filename().string(),
          "#!/bin/sh\n'" + *verifier + "' \"$@\" || exit $?\ncat '" + unsigned_bytes.string() +
              "' > '" + (store_folder() / name).string() + "'\n");
      ::chmod(wrapper.c_str(), 0755);
      *verifier = wrapper.string();
    }
    EXPECT_TRUE(stream_file("halvek", good).ok);
    auto taken = take_download(store_->slot);
    ASSERT_TRUE(taken.ok()) << taken.error();
    // The signers are a parameter here, which the command does not offer to the page; that is why
    // the test takes the download and installs it by hand.
    auto done = install_download(*taken->path, taken->total, taken->received, rewriting);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(*done, (Json{{"exit", 0}}));
    // An AppImage is not run by a store install, so its bytes are looked for in ~/Applications;
    // for the other kinds the fake program has written down what it read.
    const fs::path installed =
        ends_with(ascii_lower(name), ".appimage") ? sandbox_ / "home/Applications" / name : got;
    EXPECT_TRUE(test::read_file(installed) == test::read_file(good)) << "not the checked bytes";
    // What the page wrote is its own file and stays.
    EXPECT_EQ(test::read_file(store_folder() / name), test::read_file(unsigned_bytes));
  }
}

// An install without waiting, then the next download under the same name while the installer
// runs: the installer reads the checked file, and the install's delete leaves the new one.
TEST_F(Signed, TheNextDownloadOfTheSameNameIsLeftAlone) {
  test::FakePrograms fakes;
  const fs::path started = sandbox_ / "started", go = sandbox_ / "go", got = sandbox_ / "got";
  // The fake reports that it has started, waits for `go` and reads its file only then, so the new
  // download is complete before the installer opens the old one.
  fakes.add("cmd", {.script = ": > '" + started.string() + "'; " + wait_for(go) + "; cp \"$5\" '" +
                              got.string() + "'"});
  const fs::path good = make("app.exe", Signer::accepted);
  EXPECT_TRUE(stream_file("halvek", good).ok);
  test::Answer installed;
  // A store install answers when the installer has ended, so it needs a thread of its own while
  // this one plays the page.
  std::thread install([&] { installed = run("velto_halvek_install"); });
  ASSERT_TRUE(eventually([&] { return fs::exists(started); }));
  EXPECT_EQ(stream("halvek", "app.exe", "next"), ok_answer(4));
  // Has to come before the join: the installer waits for this file and the install waits for the
  // installer.
  std::ofstream(go.string()) << "";
  install.join();
  EXPECT_EQ(installed, ok_answer(Json{{"exit", 0}}));
  EXPECT_TRUE(test::read_file(got) == test::read_file(good)) << "not the checked bytes";
  // The slot still belongs to the second download after the first install has cleaned up: 4 bytes
  // and one more.
  EXPECT_EQ(run("velto_halvek_chunk", {{"data", "IQ=="}}), ok_answer(5));
  EXPECT_EQ(test::read_file(store_folder() / "app.exe"), "next!");
  EXPECT_EQ(files_aside(store_folder()), std::vector<fs::path>{});
}

TEST_F(Signed, UpdateInstallTable) {
  test::FakePrograms fakes;
  // The installer reads its file only once told to: after the page began the same name again.
  const fs::path go = sandbox_ / "go", read = sandbox_ / "installer-read";
  // An update's command has no /wait, so the path is the fourth argument here, one earlier than in
  // a store install.
  fakes.add("cmd", {.script = wait_for(go) + "; cp \"$4\" '" + read.string() + "'"});
  const fs::path signed_exe = make("Velto-1.2.exe", Signer::accepted);
  const std::string bytes = test::read_file(signed_exe);
  const std::string path = (update_folder() / "Velto-1.2.exe").string();

  EXPECT_EQ(run("velto_update_install"), error_answer(kNoDownloadText));
  // Fewer bytes than announced: the file and the slot stay, and the page may go on.
  EXPECT_TRUE(run("velto_update_begin", {{"filename", "Velto-1.2.exe"}, {"total", bytes.size()}}).ok);
  // No bytes at all and too few bytes have different texts: this one is "incomplete", the 600
  // bytes below are a "size mismatch". Neither empties the slot, unlike in a store install.
  EXPECT_EQ(run("velto_update_install"), error_answer(kIncompleteText));
  EXPECT_TRUE(stream("update", "Velto-1.2.exe", bytes.substr(0, 600), Json(bytes.size())).ok);
  EXPECT_EQ(run("velto_update_install"), error_answer("size mismatch"));
  EXPECT_TRUE(fs::exists(path));
  {
    // The inner block ends the guard's life before the next command, which needs the same lock.
    auto slot = update_->slot.lock();
    EXPECT_EQ((*slot)->received, 600u);
  }
  // The rest, then the install starts its checked copy and the exit follows; the slot's file
  // stays.
  EXPECT_EQ(run("velto_update_chunk", {{"data", "=="}}), ok_answer(600));
  // The stream begins again under the same name, so the file is emptied and the count runs from 0
  // to the full size.
  EXPECT_TRUE(stream("update", "Velto-1.2.exe", bytes, Json(bytes.size())).ok);
  // Taken before the install, so that the time measured at the end is not shorter than the delay
  // before the exit.
  const auto started_at = std::chrono::steady_clock::now();
  // The answer names the file in the slot and not the copy that was started; the page is not told
  // about the copy.
  EXPECT_EQ(run("velto_update_install"), ok_answer(path));
  // An update does not wait for its installer, so the record of the call may arrive after the
  // answer.
  EXPECT_TRUE(eventually([&] { return fakes.calls("cmd").size() == 1; }));
  const std::vector<std::string> call = fakes.calls("cmd")[0];
  ASSERT_EQ(call.size(), 7u);
  // The path is put into the expected line from the call itself, since its folder has a made-up
  // name; the two checks below look at its parts.
  EXPECT_EQ(call, (std::vector<std::string>{"/C", "start", "", call[3], "/S", "/UPDATE", "/R"}));
  EXPECT_EQ(fs::path(call[3]).filename(), "Velto-1.2.exe");
  EXPECT_EQ(fs::path(call[3]).parent_path().parent_path(), update_folder());
  EXPECT_TRUE(fs::exists(path));

  // The page streams other bytes under the same name: the installer still reads what was checked.
  EXPECT_TRUE(stream("update", "Velto-1.2.exe", "unsigned bytes").ok);
  std::ofstream(go.string()) << "";
  // The size is part of the condition because the file exists as soon as cp has opened it, before
  // the bytes are there.
  EXPECT_TRUE(eventually([&] { return fs::exists(read) && fs::file_size(read) == bytes.size(); }));
  EXPECT_TRUE(test::read_file(read) == bytes) << "not the checked bytes";
  EXPECT_TRUE(eventually([&] { return app_->exit_code().has_value(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - started_at, std::chrono::milliseconds(850));
  EXPECT_EQ(app_->exit_code(), 0);
}

TEST_F(Signed, UpdateRefusalsStartNothing) {
  // With nothing but fakes on PATH, the xdg-open that may be installed on the machine is not
  // found. cmd is faked so that a wrong start would be recorded.
  test::FakePrograms fakes(/*only=*/true);
  fakes.add("cmd");
  // Unsigned: refused, the file kept, nothing started, no exit.
  const fs::path unsigned_exe = make("Velto.exe", Signer::none);
  EXPECT_TRUE(stream_file("update", unsigned_exe).ok);
  auto refused = run("velto_update_install");
  EXPECT_EQ(refused.text.rfind("signature check failed", 0), 0u) << refused.text;
  EXPECT_TRUE(fs::exists(update_folder() / "Velto.exe"));
  // A signed package goes to xdg-open, which is missing here (the verifiers find their own
  // helpers whatever PATH holds).
  const fs::path deb = make("velto.deb", Signer::accepted);
  EXPECT_TRUE(stream_file("update", deb).ok);
  // The start error is wrapped in a text of its own here, while a store install answers with the
  // bare error.
  EXPECT_EQ(run("velto_update_install"), error_answer("Failed to start installer: " + kMissing));
  EXPECT_TRUE(test::read_file(update_folder() / "velto.deb") == test::read_file(deb));
  EXPECT_EQ(folders_aside(update_folder()), std::vector<fs::path>{});
  // The exit comes some time after an install, as UpdateInstallTable measures, so its absence
  // means something only after a wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(fakes.calls("cmd"), Calls{});
  EXPECT_FALSE(app_->exit_code().has_value());
}

// The install's copy, check and start wait for a runtime worker: the calling thread does none
// of it and answers the page's other calls meanwhile.
TEST_F(Signed, UpdateInstallLeavesTheCallingThreadFree) {
  test::FakePrograms fakes;
  fakes.add("cmd");
  const fs::path signed_exe = make("Velto-1.2.exe", Signer::accepted);
  EXPECT_TRUE(stream_file("update", signed_exe).ok);
  const uint64_t size = fs::file_size(signed_exe);
  // From here on the app keeps its tasks until run_pending is called, which freezes the install at
  // the point where the command has returned and its work has not begun.
  app_->defer_tasks(true);
  auto install =
      test::start_call(shell::command_dispatcher, "velto_update_install", Json::object(), main_);
  EXPECT_FALSE(install->answered);
  // The install holds no lock on the slot while it waits; if it did, this call would not come
  // back.
  EXPECT_EQ(run("velto_update_chunk", {{"data", ""}}), ok_answer(size));
  EXPECT_EQ(files_aside(update_folder()), std::vector<fs::path>{});
  // Plays the runtime worker. The copy, the check and the start happen on this thread, and the
  // call is answered from it.
  std::thread worker([&] { app_->run_pending(); });
  worker.join();
  EXPECT_EQ(*install, ok_answer((update_folder() / "Velto-1.2.exe").string()));
  // Unlike a store install, the copy stays after the answer, since the installer that was just
  // started still has to read it.
  EXPECT_EQ(files_aside(update_folder()).size(), 1u);
  EXPECT_TRUE(eventually([&] { return fakes.calls("cmd").size() == 1; }));
  EXPECT_TRUE(eventually([&] { return app_->exit_code() == 0; }));
}

TEST_F(Signed, UpdateAppImageBecomesRunnableOnlyAfterItsCheck) {
  const fs::path image = make("Velto-2.AppImage", Signer::accepted);
  EXPECT_TRUE(stream_file("update", image).ok);
  const fs::path file = update_folder() / "Velto-2.AppImage";
  // The structure is zeroed first, so a failed stat is reported and gives mode 0 instead of
  // leftover memory.
  auto mode = [](const fs::path& f) {
    struct stat st {};
    EXPECT_EQ(::stat(f.c_str(), &st), 0) << f;
    return st.st_mode & 0777;
  };
  // The download must not be runnable before its check, whoever else might try to start it.
  EXPECT_EQ(mode(file) & 0111, 0u);
  EXPECT_EQ(run("velto_update_install"), ok_answer(file.string()));
  // The checked copy runs; the slot's file, which the page can still rewrite, never may.
  const std::vector<fs::path> started = files_aside(update_folder());
  ASSERT_EQ(started.size(), 1u);
  // Run, read and write for the owner alone; the installed AppImage of a store install has 0755
  // instead.
  EXPECT_EQ(mode(started[0]), 0700u);
  EXPECT_TRUE(test::read_file(started[0]) == test::read_file(image)) << "not the checked bytes";
  EXPECT_EQ(mode(file) & 0111, 0u);
  EXPECT_TRUE(eventually([&] { return app_->exit_code() == 0; }));

  // Tampered: nothing runnable, and its copy is gone.
  const fs::path bad = make("Velto-3.AppImage", Signer::accepted, true);
  EXPECT_TRUE(stream_file("update", bad).ok);
  EXPECT_FALSE(run("velto_update_install").ok);
  EXPECT_EQ(mode(update_folder() / "Velto-3.AppImage") & 0111, 0u);
  // The list still holds the first install's copy and nothing else, so the tampered one was
  // cleaned up and the running one left alone.
  EXPECT_EQ(files_aside(update_folder()), started);
}

TEST(UpdateExit, LeavesAnApplicationThatIsGone) {
  // A weak reference does not keep the application alive. When the block below ends the last owner
  // is gone and the reference is expired.
  std::weak_ptr<host::AppOps> gone;
  {
    auto app = std::make_shared<test::FakeApp>();
    gone = app;
  }
  update::update_exit_thread(gone, std::chrono::milliseconds(0));  // no crash, nothing to do
  auto app = std::make_shared<test::FakeApp>();
  // Called directly and with no delay, the function has finished when it returns, so the exit code
  // can be read without polling.
  update::update_exit_thread(app, std::chrono::milliseconds(0));
  EXPECT_EQ(app->exit_code(), 0);
}

TEST(InstallCommands, ExitCodesAndCommandLines) {
  EXPECT_EQ(exit_code_of({.exit_code = 0}), 0);
  EXPECT_EQ(exit_code_of({.exit_code = 255}), 255);
  // Signals are mapped to 128 plus the number: 9 gives 137 and 11 gives 139. The plain codes
  // above, up to 255, pass unchanged.
  EXPECT_EQ(exit_code_of({.exit_code = std::nullopt, .signal = 9}), 137);
  EXPECT_EQ(exit_code_of({.exit_code = std::nullopt, .signal = 11}), 139);
  // In an update an MSI is handed to start like an EXE, with the same switches; msiexec appears in
  // the store's command alone.
  EXPECT_EQ(update_install_command("/t/x.MSI"), (CommandLine{"cmd", {"/C", "start", "", "/t/x.MSI", "/S", "/UPDATE", "/R"}}));
  EXPECT_EQ(update_install_command("/t/x.AppImage"), (CommandLine{"/t/x.AppImage", {}}));
  EXPECT_EQ(update_install_command("/t/x.deb"), (CommandLine{"xdg-open", {"/t/x.deb"}}));
  EXPECT_EQ(store_install_command("/t/x.exe", true), (CommandLine{"cmd", {"/C", "start", "", "/wait", "/t/x.exe", "/S"}}));
}

TEST(InstalledEntry, NormaliserFillsTheLocationFromTheIcon) {
  struct Case {
    Json entry, expected;
  };
  // The icon's folder fills a location that is empty or absent. Quotes and a trailing ",0" are
  // taken off first, both kinds of slash work, and a file directly on a drive keeps the backslash:
  // "C:\app.exe" gives "C:\". An icon without a folder, an icon that is not text, a location
  // already set and a value that is no object leave the entry as it was.
  const std::vector<Case> cases = {
      {{{"icon", "\"C:\\Program Files\\X\\app.exe\",0"}, {"location", ""}},
       {{"icon", "\"C:\\Program Files\\X\\app.exe\",0"}, {"location", "C:\\Program Files\\X"}}},
      {{{"icon", "C:/Program Files/X/app.exe"}, {"location", ""}},
       {{"icon", "C:/Program Files/X/app.exe"}, {"location", "C:/Program Files/X"}}},
      {{{"icon", "C:\\app.exe"}, {"location", ""}}, {{"icon", "C:\\app.exe"}, {"location", "C:\\"}}},
      {{{"icon", "/opt/velto/icon.png"}}, {{"icon", "/opt/velto/icon.png"}, {"location", "/opt/velto"}}},
      {{{"icon", "app.exe"}, {"location", ""}}, {{"icon", "app.exe"}, {"location", ""}}},
      {{{"location", ""}}, {{"location", ""}}},
      {{{"icon", 3}, {"location", ""}}, {{"icon", 3}, {"location", ""}}},
      {{{"icon", "C:\\a\\b.exe"}, {"location", "D:\\kept"}}, {{"icon", "C:\\a\\b.exe"}, {"location", "D:\\kept"}}},
      {Json(5), Json(5)},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_installed_entry(c.entry), c.expected) << c.entry;
}

TEST_F(Store, InstalledProgramsFromTheMakersDesktopEntries) {
  const fs::path data = sandbox_ / "data", other = sandbox_ / "share";
  // Both variables are needed: the first names the user's folder, which is searched before the
  // folders of the second and so wins when an id occurs twice.
  test::ScopedEnv data_home("XDG_DATA_HOME", data.string());
  test::ScopedEnv data_dirs("XDG_DATA_DIRS", other.string());
  const std::string bin = (sandbox_ / "opt/velto-chat/bin").string();
  sandbox_.write("opt/velto-chat/bin/velto-chat", "#!/bin/sh\n");
  ::chmod((bin + "/velto-chat").c_str(), 0755);
  sandbox_.write("data/applications/velto-chat.desktop",
                 "[Desktop Entry]\nType=Application\nName=Velto Chat\nExec=" + bin +
                     "/velto-chat %U\nIcon=velto-chat\nX-Velto-Publisher=Velto\nX-Velto-Version=2.1\n");
  // The maker in Persian script in the publisher, an id without it.
  sandbox_.write("data/applications/sub/notes.desktop",
                 "[Desktop Entry]\nType=Application\nName=Notes\nExec=" + bin + "/velto-chat\n"
                 "Icon=/opt/notes/share/notes.png\nX-Velto-Publisher=\xD9\x88\xD9\x84\xD8\xAA\xD9\x88\n");
  // Two entries that must not be listed: this one names another publisher and has no Velto in its
  // id, the next has the right id but is hidden.
  sandbox_.write("data/applications/editor.desktop",
                 "[Desktop Entry]\nType=Application\nName=Editor\nExec=/bin/true\nX-Velto-Publisher=Someone\n");
  sandbox_.write("data/applications/velto-gone.desktop",
                 "[Desktop Entry]\nType=Application\nName=Gone\nExec=/bin/true\nHidden=true\n");
  // A later folder's entry of the same id is shadowed.
  sandbox_.write("share/applications/velto-chat.desktop",
                 "[Desktop Entry]\nType=Application\nName=Old Chat\nExec=/bin/true\n");
  sandbox_.write("share/applications/VELTO-tool.desktop",
                 "[Desktop Entry]\nType=Application\nName=Tool\nExec=" + bin + "/velto-chat\nIcon=tool\n");
  // The order of the array is compared too. An entry in a subfolder gets the folder into its id,
  // so sub/notes.desktop becomes "sub-notes.desktop". The location is the folder of the program in
  // Exec, even where the icon lies elsewhere, as for Notes.
  const Json expected = {
      {{"icon", "/opt/notes/share/notes.png"}, {"key", "sub-notes.desktop"},
       {"location", bin}, {"name", "Notes"}, {"version", ""}},
      {{"icon", "velto-chat"}, {"key", "velto-chat.desktop"}, {"location", bin},
       {"name", "Velto Chat"}, {"version", "2.1"}},
      {{"icon", "tool"}, {"key", "VELTO-tool.desktop"}, {"location", bin},
       {"name", "Tool"}, {"version", ""}},
  };
  auto answer = run("velto_halvek_installed");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.json(), expected);

  // These sit on top of the two settings above. Locals are destroyed in reverse order, so the
  // values come back step by step.
  test::ScopedEnv empty("XDG_DATA_HOME", (sandbox_ / "none").string());
  test::ScopedEnv none("XDG_DATA_DIRS", (sandbox_ / "none").string());
  EXPECT_EQ(run("velto_halvek_installed"), ok_answer(Json::array()));
}

// The launcher's programs live outside the temporary folders (where a checkout may well be):
// in the user's home.
class Launch : public Store {
 protected:
  Launch() {
    // HOME already points into the sandbox at this point, so the real one has to come from the
    // saved value, with the user database as a fallback.
    std::string home = home_env_.previous();
    if (home.empty())
      if (const passwd* user = ::getpwuid(::getuid())) home = user->pw_dir;
    std::string pattern = home + "/.velto-launch-test-XXXXXX";
    // mkdtemp replaces the X characters in the buffer it is given, so `pattern` holds the real
    // path only after the call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no folder in " + home);
    root_ = pattern;
    fs::create_directories(root_ / "Velto");
  }
  ~Launch() override {
    // With an error code a failed removal is ignored; an exception leaving a destructor would end
    // the whole test run.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A runnable file is a script that leaves a mark beside itself, named after it with ".ran"
  // added; that is how a test sees that it was started. The others are plain text without a run
  // bit.
  fs::path put(const std::string& relative, bool runnable = false) {
    const fs::path file = root_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << (runnable ? "#!/bin/sh\necho run >> \"$0.ran\"\n" : "doc\n");
    ::chmod(file.c_str(), runnable ? 0755 : 0644);
    return file;
  }
  fs::path root_;
};

TEST_F(Launch, StartsTheMakersProgramsAndNothingDownloaded) {
  test::FakePrograms fakes;
  fakes.add("xdg-open");
  const fs::path app = put("Velto/Apps/App.exe");
  put("Velto/Apps/Uninstall.exe");
  put("Velto/Apps/tool.exe");
  put("VELTO/Pair/a.exe");
  // Of the two programs this one is expected to be chosen. Their contents are equal, and a capital
  // B comes before a small a in byte order.
  const fs::path big_b = put("VELTO/Pair/B.exe");
  // An uninstaller does not count as a program, so with a text file beside it this folder has
  // nothing to start.
  put("Velto/Empty/unins000.exe");
  put("Velto/Empty/readme.txt");
  const fs::path doc = put("Velto/Docs/guide.pdf");
  const fs::path program = put("Velto/Bin/velto-run", /*runnable=*/true);

  struct Case {
    std::string path, error;
  };
  // An empty error means that the start succeeds. Quotes around a path are accepted. The last path
  // climbs with its ".." steps to the folder above the root and comes back down to a file "x" in
  // it, which does not exist, so the answer is "not installed".
  const std::vector<Case> cases = {
      {(root_ / "Velto/Apps").string(), ""},
      {"\"" + (root_ / "VELTO/Pair").string() + "\"", ""},
      {(root_ / "Velto/Empty").string(), "no program in this folder"},
      {doc.string(), ""},
      {"/nonexistent/elsewhere/app.exe", "not a Velto program"},
      {(root_ / "Velto/missing.exe").string(), "not installed"},
      {(root_ / "Velto/../Velto").string() + "/Apps/../../../" + root_.filename().string() + "/x", "not installed"},
  };
  std::vector<std::string> opened;
  for (const auto& c : cases) {
    auto answer = run("velto_halvek_launch", {{"path", c.path}});
    EXPECT_EQ(answer, c.error.empty() ? ok_answer(nullptr) : error_answer(c.error)) << c.path;
  }
  const Calls expected = {{app.string()}, {big_b.string()}, {doc.string()}};
  // Programs are started without being waited for, so their records arrive late and in no fixed
  // order; both lists are sorted before they are compared.
  EXPECT_TRUE(eventually([&] { return fakes.calls("xdg-open").size() == 3; }));
  auto got = fakes.calls("xdg-open");
  std::sort(got.begin(), got.end());
  Calls sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(got, sorted);
  // A program is started itself; a desktop entry through GIO.
  EXPECT_EQ(run("velto_halvek_launch", {{"path", program.string()}}), ok_answer(nullptr));
  EXPECT_TRUE(eventually([&] { return fs::exists(program.string() + ".ran"); }));
  const fs::path entry = root_ / "Velto/velto-app.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=App\nExec=" << program.string()
                       << " --from-entry\n";
  // The mark of the direct start has to go, or the check below would find it at once without the
  // entry having run.
  fs::remove(program.string() + ".ran");
  EXPECT_EQ(run("velto_halvek_launch", {{"path", entry.string()}}), ok_answer(nullptr));
  EXPECT_TRUE(eventually([&] { return fs::exists(program.string() + ".ran"); }));
  // Still the three calls from the table: neither the program nor the desktop entry went through
  // xdg-open.
  EXPECT_EQ(fakes.calls("xdg-open").size(), 3u);
}

TEST_F(Launch, RefusesTheTemporaryAndDownloadFolders) {
  test::FakePrograms fakes;
  fakes.add("xdg-open");
  // Bytes a page streamed in and never installed.
  EXPECT_TRUE(run("velto_halvek_begin", {{"filename", "velto.exe"}}).ok);
  EXPECT_TRUE(run("velto_update_begin", {{"filename", "velto.exe"}}).ok);
  const fs::path downloaded = store_folder() / "velto.exe";
  fs::create_directories(root_ / "Velto");
  // The link itself lies in an accepted folder; what must decide is the place it leads to. The
  // same goes for the folder below, whose one program is such a link.
  fs::create_symlink(downloaded, root_ / "Velto/velto-link.exe");
  fs::create_directories(root_ / "Velto/Linked");
  fs::create_symlink(downloaded, root_ / "Velto/Linked/App.exe");
  // A folder with a fitting name in the sandbox, beside the one TMPDIR names and not inside it; a
  // program there is refused as well.
  const fs::path tmp_velto = sandbox_ / "velto-folder";
  fs::create_directories(tmp_velto);
  std::ofstream(tmp_velto / "velto.exe") << "x";
  const std::vector<std::string> paths = {
      downloaded.string(),
      (update_folder() / "velto.exe").string(),
      store_folder().string(),
      (root_ / "Velto/velto-link.exe").string(),
      (root_ / "Velto/Linked").string(),
      (root_ / "Velto/../../../../../../../../..").string() + downloaded.string(),
      (tmp_velto / "velto.exe").string(),
  };
  for (const auto& path : paths)
    EXPECT_EQ(run("velto_halvek_launch", {{"path", path}}), error_answer("not a Velto program")) << path;
  // A wrong start would be recorded only after the answer, so the check for no calls waits a
  // moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(fakes.calls("xdg-open"), Calls{});
}

TEST_F(Store, RemoteDesktopCommandsAreRefusedInThisBuild) {
  test::TempDir programs;
  programs.write("VeltoRemoteDesktop/VeltoRemoteDesktop.exe", "#!/bin/sh\n");
  ::chmod((programs / "VeltoRemoteDesktop/VeltoRemoteDesktop.exe").c_str(), 0755);
  // The commands must answer alike whether or not the engine's program can be found under
  // ProgramFiles.
  for (const bool engine : {false, true}) {
    test::ScopedEnv env("ProgramFiles", engine ? programs.path().string() : "/nonexistent");
    for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
             {"velto_rd_start", Json::object()},
             {"velto_rd_set_password", {{"password", "long enough"}}},
             {"velto_rd_new_password", Json::object()},
             {"velto_rd_info", Json::object()}})
      EXPECT_EQ(run(command, args), error_answer("not the remote-desktop app")) << command;
  }
  // A missing argument is reported before the command gets to its own refusal, so the host's text
  // is seen here.
  EXPECT_EQ(run("velto_rd_set_password").text,
            "invalid args `password` for command `velto_rd_set_password`: command "
            "velto_rd_set_password missing required key password");
}

}  // namespace
}  // namespace velto::halvek
