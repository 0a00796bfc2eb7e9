// Previews of real files, special files included, and opening through xdg-open.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "file_manager/preview.hpp"
#include "fm_fixture.hpp"
#include "support/fake_programs.hpp"

namespace velto::fm {
namespace {

using namespace testing;

Json preview_of(const fs::path& path) { return ok(fm("fm_preview", {{"path", s(path)}})); }

TEST(Preview, TextBinaryAndLimits) {
  test::TempDir dir;
  touch(dir / "empty");
  EXPECT_EQ(preview_of(dir / "empty"),
            (Json{{"kind", "text"}, {"text", ""}, {"truncated", false}}));

  // The text stops at 262,144 bytes (256 KiB), so these 300,000 bytes lose their last 37,856 and
  // the answer must say so.
  touch(dir / "long.txt", std::string(300000, 'a'));
  Json p = preview_of(dir / "long.txt");
  EXPECT_EQ(p["text"].get<std::string>().size(), 262144u);
  EXPECT_TRUE(p["truncated"]);

  // A two-byte character cut by the read's end becomes U+FFFD.
  touch(dir / "cut.txt", std::string(262143, 'a') + "\xc3\xa9" + "tail");
  // The 262,143 letters leave room for one more byte: C3 is read and A9 is not. The lone lead byte
  // becomes EF BF BD, so the text can be longer in bytes than what was read.
  p = preview_of(dir / "cut.txt");
  const std::string text = p["text"];
  EXPECT_EQ(text.substr(text.size() - 3), "\xef\xbf\xbd");

  // The explicit length keeps the NUL bytes, where a plain literal would end at the first one. A
  // NUL at index 1 is enough to make the file binary, although its letters are readable UTF-16.
  touch(dir / "utf16.txt", std::string("a\0b\0", 4));
  EXPECT_EQ(preview_of(dir / "utf16.txt"), (Json{{"kind", "binary"}}));
  std::string late(9000, 'x');
  // The search for a NUL covers the first 8,000 bytes. Index 8000 is just past them and leaves the
  // file text; index 7999, set below, is the last one that counts.
  late[8000] = '\0';  // the 8,001st byte
  touch(dir / "late", late);
  EXPECT_EQ(preview_of(dir / "late")["kind"], "text");
  late[7999] = '\0';
  touch(dir / "early", late);
  EXPECT_EQ(preview_of(dir / "early")["kind"], "binary");

  // A leading dot starts the name, not an extension, so this is no media file and its content
  // decides.
  touch(dir / ".png", "not a picture");
  EXPECT_EQ(preview_of(dir / ".png")["kind"], "text");
  EXPECT_EQ(err(fm("fm_preview", {{"path", s(dir / "none")}})),
            "No such file or directory (os error 2)");
}

TEST(Preview, MediaUpToTheLimit) {
  test::TempDir dir;
  // The upper-case extension still counts as a picture. FF D8 FF splits into the 6-bit values 63,
  // 61, 35 and 63, which Base64 writes as "/9j/".
  touch(dir / "PHOTO.JPG", "\xff\xd8\xff");
  EXPECT_EQ(preview_of(dir / "PHOTO.JPG"),
            (Json{{"data", "/9j/"}, {"kind", "media"}, {"mime", "image/jpeg"}}));
  // Short files, whose Base64 ends in a partial group, and files of every length around it.
  const std::string bytes("\x00\xff\x10\x83\x7f\xfe\x01\x80\x40", 9);
  // Lengths 0 to 9 meet each remainder modulo 3 at least three times, the empty file included. The
  // expected text comes from base64(), which the rules tests check against fixed vectors.
  for (size_t n = 0; n <= bytes.size(); ++n) {
    touch(dir / "short.ogg", bytes.substr(0, n));
    EXPECT_EQ(preview_of(dir / "short.ogg")["data"], base64(bytes.substr(0, n))) << n;
  }
  fs::create_symlink(dir / "PHOTO.JPG", dir / "link.gif");
  EXPECT_EQ(preview_of(dir / "link.gif")["data"], "/9j/");  // the target's bytes

  touch(dir / "exact.png");
  // Resizing fills the file with zero bytes without writing them. 12,582,912 is 12 MiB and divides
  // by 3, so the Base64 is exactly 4/3 as long and has no padding: zeros give "A" up to the
  // closing quote.
  fs::resize_file(dir / "exact.png", 12582912);
  // 16,777,216 characters of Base64 (the text alone, parsing it is slow here).
  const auto exact = fm("fm_preview", {{"path", s(dir / "exact.png")}});
  // Only the start of the answer is printed on failure, as the whole is about 16 MB.
  ASSERT_TRUE(exact.ok) << exact.text.substr(0, 200);
  EXPECT_EQ(exact.text.size(),
            16777216u + std::string(R"({"data":"","kind":"media","mime":"image/png"})").size());
  EXPECT_EQ(exact.text.substr(exact.text.size() - 44),
            R"(AAAAAAAA","kind":"media","mime":"image/png"})");
  touch(dir / "over.png");
  // One byte over the limit: the answer carries the kind alone, with neither data nor media type.
  fs::resize_file(dir / "over.png", 12582913);
  EXPECT_EQ(preview_of(dir / "over.png"), (Json{{"kind", "big"}}));

  // Folders, with a media name or not; /proc reads as an empty file.
  fs::create_directory(dir / "d.png");
  fs::create_directory(dir / "d");
  fs::create_directory_symlink("/proc", dir / "proc.png");
  for (const char* name : {"d.png", "d", "proc.png"})
    EXPECT_EQ(err(fm("fm_preview", {{"path", s(dir / name)}})), "Is a directory (os error 21)")
        << name;
}

TEST(Preview, SpecialFilesNeitherBlockNorRunAway) {
  test::TempDir dir;
  // Nobody writes to this FIFO, so an ordinary blocking open for reading would wait forever and
  // hang the test.
  ASSERT_EQ(mkfifo((dir / "p.txt").c_str(), 0644), 0);
  EXPECT_EQ(preview_of(dir / "p.txt"),
            (Json{{"kind", "text"}, {"text", ""}, {"truncated", false}}));
  ASSERT_EQ(mkfifo((dir / "p.mp3").c_str(), 0644), 0);
  EXPECT_EQ(preview_of(dir / "p.mp3"),
            (Json{{"data", ""}, {"kind", "media"}, {"mime", "audio/mpeg"}}));
  // This device never reaches an end of file. The answer must be empty under a media name and a
  // text name alike, not a limit's worth of zeros.
  fs::create_symlink("/dev/zero", dir / "zero.png");
  EXPECT_EQ(preview_of(dir / "zero.png")["data"], "");
  fs::create_symlink("/dev/zero", dir / "zero.txt");
  EXPECT_EQ(preview_of(dir / "zero.txt")["text"], "");

  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = s(dir / "sock");
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // bind() creates the socket's entry in the folder, and it stays after close(). Opening such an
  // entry as a file fails with ENXIO, error 6.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(sock);
  EXPECT_EQ(err(fm("fm_preview", {{"path", path}})), "No such device or address (os error 6)");
}

// The program may record its call only after the command has answered, so this polls up to 100
// times, 50 ms apart, about five seconds. On timeout it returns an empty list, which fails the
// caller's comparison.
std::vector<std::vector<std::string>> wait_calls(const test::FakePrograms& fakes) {
  for (int i = 0; i < 100; ++i) {
    auto calls = fakes.calls("xdg-open");
    if (!calls.empty()) return calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

TEST(Open, StartsXdgOpenWithThePathAlone) {
  test::TempDir dir;
  {
    test::FakePrograms fakes;
    fakes.add("xdg-open", {.script = "sleep 2"});
    // Spaces and both kinds of quote must arrive unchanged in a single argument. The file is never
    // created, yet the command succeeds.
    const std::string path = s(dir / "it's a \"file\" name.txt");
    EXPECT_EQ(fm("fm_open", {{"path", path}}), test::ok_answer(nullptr));
    EXPECT_EQ(wait_calls(fakes), (std::vector<std::vector<std::string>>{{path}}));
  }
  {
    test::FakePrograms fakes;
    fakes.add("xdg-open");
    // A path that begins with dashes would be read as an option; the "./" in front keeps its
    // meaning as a relative path.
    EXPECT_EQ(fm("fm_open", {{"path", "--manual"}}), test::ok_answer(nullptr));
    EXPECT_EQ(wait_calls(fakes), (std::vector<std::vector<std::string>>{{"./--manual"}}));
  }
  {
    // No xdg-open is added to this set, so the error is that of starting the program, not of the
    // path.
    test::FakePrograms only(true);
    EXPECT_EQ(err(fm("fm_open", {{"path", "/x"}})), "No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace velto::fm
