// GPU figures: nvidia-smi's two outputs, the DRM cards of a fixture sysfs tree and the DRM
// clients of a fixture /proc tree, the merge, the sampler cycle and the cache.

#include "system_monitor/gpu.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "support/fake_programs.hpp"
#include "support/host_double.hpp"
#include "support/temp_dir.hpp"
#include "system_monitor/commands.hpp"
#include "system_monitor/state.hpp"

namespace velto::sysmon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

TEST(SysmonGpu, QueryLinesNeedEightFieldsAndFillTheEntry) {
  const Json gpus = parse_nvidia_query(
      "0, NVIDIA A, 45, 1, 0.5, 61, 550.1, 00000000:01:00.0, 7, 8\r\n"
      "1, NVIDIA B, [N/A], x, 2048, [N/A], 550.1, 00000000:02:00.0, 9\n"
      "2, NVIDIA C, 1, 1, 1, 1, d, loc\n"
      "3, NVIDIA D, 1, 1, 1, 1, d\n"
      "\n"
      "4, Odd, Name, 3, 4, 5, 6, d, loc, 1, 2, extra\n");
  ASSERT_EQ(gpus.size(), 4u);
  EXPECT_EQ(gpus[0].dump(),
            R"({"ded_total":524288.0,"ded_used":1048576.0,"driver":"550.1",)"
            R"("engines":{"3D":45.0,"VideoDecode":8.0,"VideoEncode":7.0},"id":"nv0",)"
            R"("location":"00000000:01:00.0","name":"NVIDIA A","temp":61.0,"util":45.0,"vendor":"nvidia"})");
  // Unparsable figures: 0, and null for the temperature; no decoder field: 0.
  EXPECT_EQ(gpus[1]["util"], 0.0);
  EXPECT_EQ(gpus[1]["engines"]["3D"], 0.0);
  EXPECT_EQ(gpus[1]["ded_used"], 0.0);
  EXPECT_EQ(gpus[1]["ded_total"], 2048.0 * 1048576);
  EXPECT_TRUE(gpus[1]["temp"].is_null());
  EXPECT_EQ(gpus[1]["engines"]["VideoEncode"], 9.0);
  EXPECT_EQ(gpus[1]["engines"]["VideoDecode"], 0.0);
  EXPECT_EQ(gpus[2]["engines"]["VideoEncode"], 0.0);
  // A comma inside the name shifts the later fields.
  EXPECT_EQ(gpus[3]["name"], "Odd");
  EXPECT_EQ(gpus[3]["util"], 0.0);
  EXPECT_EQ(gpus[3]["ded_used"], 3.0 * 1048576);
  EXPECT_EQ(gpus[3]["location"], "d");
}

TEST(SysmonGpu, PmonKeepsTheLargestValuePerProcess) {
  Json procs = {{"9", 3.0}};
  parse_nvidia_pmon(
      "# gpu         pid  type    sm   mem   enc   dec   command\n"
      "# Idx           #   C/G     %     %     %     %   name\n"
      "    0       1000     C    20     1     -     -   a\n"
      "    1       1000     C    35     1     -     -   a\n"
      "    0         +7     G    12     -     -     -   b\n"
      "    0          -     -     -     -     -     -   -\n"
      "    0         12     G     -     -     -     -   c\n"
      "    0          4     G   nan     -     -     -   d\n"
      "    0          9     G     1\n"
      "    0         13\n",
      procs);
  EXPECT_EQ(procs.dump(), R"({"1000":35.0,"4":0.0,"7":12.0,"9":3.0})");
}

struct FakeRunner {
  std::map<std::string, std::string> out;  // by first argument
  std::vector<std::vector<std::string>> calls;
  ProgramRunner runner() {
    return [this](const std::string& program, const std::vector<std::string>& args) {
      EXPECT_EQ(program, "nvidia-smi");
      calls.push_back(args);
      return out[args.at(0)];
    };
  }
};

TEST(SysmonGpu, TheListingRunsOnlyWhenTheQueryGaveAGpu) {
  TempDir sys;
  FakeRunner none;
  none.out[nvidia_query_args()[0]] = "NVIDIA-SMI has failed\n";
  const Json empty = build_gpu_record(none.runner(), 1 << 30, sys.path().string(), {}, 77);
  EXPECT_EQ(empty.dump(), R"({"gpus":[],"procs":{},"t":77})");
  ASSERT_EQ(none.calls.size(), 1u);
  EXPECT_EQ(none.calls[0], nvidia_query_args());

  FakeRunner one;
  one.out[nvidia_query_args()[0]] = "0, G, 1, 1, 1, 1, d, loc, 0, 0\n";
  one.out["pmon"] = "    0  5  C  10  0  -  -  x\n";
  const Json record = build_gpu_record(one.runner(), 0, sys.path().string(), {}, 78);
  ASSERT_EQ(one.calls.size(), 2u);
  EXPECT_EQ(one.calls[1], nvidia_pmon_args());
  EXPECT_EQ(record["procs"].dump(), R"({"5":10.0})");
  EXPECT_EQ(record["gpus"].size(), 1u);
}

// A sysfs tree with DRM cards: card0 an AMD card with its figures, card1 the NVIDIA card that
// nvidia-smi lists, card0-DP-1 a connector (no card).
fs::path drm_fixture(const TempDir& dir) {
  const fs::path sys = dir / "sys";
  auto pci = [&](const std::string& slot) {
    const fs::path d = sys / "devices/pci0000:00" / slot;
    fs::create_directories(d);
    return d;
  };
  const fs::path amd = pci("0000:03:00.0"), nv = pci("0000:01:00.0");
  dir.write("sys/devices/pci0000:00/0000:03:00.0/vendor", "0x1002\n");
  dir.write("sys/devices/pci0000:00/0000:03:00.0/gpu_busy_percent", "37\n");
  dir.write("sys/devices/pci0000:00/0000:03:00.0/mem_info_vram_used", "1000\n");
  dir.write("sys/devices/pci0000:00/0000:03:00.0/mem_info_vram_total", "8000\n");
  dir.write("sys/devices/pci0000:00/0000:03:00.0/mem_info_gtt_used", "300\n");
  dir.write("sys/devices/pci0000:00/0000:03:00.0/hwmon/hwmon4/temp1_input", "52000\n");
  dir.write("sys/devices/pci0000:00/0000:01:00.0/vendor", "0x10de\n");
  fs::create_directories(sys / "bus/pci/drivers/amdgpu");
  fs::create_directories(sys / "bus/pci/drivers/nvidia");
  fs::create_directory_symlink(sys / "bus/pci/drivers/amdgpu", amd / "driver");
  fs::create_directory_symlink(sys / "bus/pci/drivers/nvidia", nv / "driver");
  for (auto [card, dev] : {std::pair{"card0", amd}, std::pair{"card1", nv}}) {
    fs::create_directories(sys / "class/drm" / card);
    fs::create_directory_symlink(dev, sys / "class/drm" / card / "device");
  }
  fs::create_directories(sys / "class/drm/card0-DP-1");
  fs::create_directories(sys / "class/drm/renderD128");
  return sys;
}

TEST(SysmonGpu, DrmCardsAreListedAndTheNvidiaCardMergesByItsPciAddress) {
  TempDir dir;
  const fs::path sys = drm_fixture(dir);
  Json gpus = parse_nvidia_query("0, RTX, 50, 10, 100, 60, 550, 00000000:01:00.0, 1, 2\n");
  Json procs = Json::object();
  probe_drm_gpus(gpus, procs, 4000, sys.string());
  ASSERT_EQ(gpus.size(), 2u);
  // The NVIDIA entry keeps nvidia-smi's figures (the card exports no busy figure) and gains the
  // shared ones: twelve keys.
  EXPECT_EQ(gpus[0].size(), 12u);
  EXPECT_EQ(gpus[0]["util"], 50.0);
  EXPECT_EQ(gpus[0]["engines"]["3D"], 50.0);
  EXPECT_EQ(gpus[0]["shared_used"], 0.0);
  EXPECT_EQ(gpus[0]["shared_total"], 2000.0);
  EXPECT_EQ(gpus[1].dump(),
            R"({"ded_total":8000.0,"ded_used":1000.0,"driver":"amdgpu","driver_date":null,)"
            R"("engines":{"3D":37.0},"id":"card0","location":"0000:03:00.0","name":"AMD GPU",)"
            R"("shared_total":2000.0,"shared_used":300.0,"temp":52.0,"util":37.0,"vendor":"drm"})");
  EXPECT_EQ(procs, Json::object());

  // Without nvidia-smi both cards are entries of their own; a total of 0 gives 0 shared.
  Json alone = Json::array();
  probe_drm_gpus(alone, procs, 0, sys.string());
  ASSERT_EQ(alone.size(), 2u);
  EXPECT_EQ(alone[1]["id"], "card1");
  EXPECT_EQ(alone[1]["name"], "NVIDIA GPU");
  EXPECT_EQ(alone[1]["util"], 0.0);
  EXPECT_EQ(alone[1]["engines"], Json::object());
  EXPECT_TRUE(alone[1]["temp"].is_null());
  EXPECT_EQ(alone[1]["shared_total"], 0.0);

  // No DRM folder at all changes nothing.
  Json unchanged = gpus;
  probe_drm_gpus(unchanged, procs, 1, (dir / "none").string());
  EXPECT_EQ(unchanged, gpus);
}

TEST(SysmonGpu, FdinfoGivesTheClientItsEnginesAndResidentMemory) {
  const auto i915 = parse_drm_fdinfo(
      "pos:\t0\nflags:\t02100002\ndrm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\n"
      "drm-client-id:\t42\ndrm-engine-render:\t9288864723 ns\ndrm-engine-video:\t7 ns\n"
      "drm-engine-capacity-video:\t2\ndrm-engine-copy:\t5 ms\ndrm-total-local0:\t9 MiB\n"
      "drm-resident-local0:\t2048 KiB\ndrm-resident-system0:\t1 MiB\ndrm-resident-stolen:\t10\n"
      "drm-memory-local0:\t99 MiB\n");
  ASSERT_TRUE(i915);
  EXPECT_EQ(i915->driver, "i915");
  EXPECT_EQ(i915->device(), "pci:0:00:02.0");
  EXPECT_EQ(i915->id, 42u);
  // Only "ns" counts as busy time; the capacity is no engine of its own.
  EXPECT_EQ(i915->engine_ns, (std::map<std::string, uint64_t>{{"render", 9288864723u}, {"video", 7u}}));
  EXPECT_EQ(i915->capacity, (std::map<std::string, uint64_t>{{"video", 2u}}));
  // Resident figures only (not the totals, nor the older keys beside them).
  EXPECT_EQ(i915->local_bytes, 2048u * 1024);
  EXPECT_EQ(i915->system_bytes, 1048576u + 10);

  // A driver with only the older keys; no PCI address: the driver names the device.
  const auto older = parse_drm_fdinfo(
      "drm-driver: amdgpu\ndrm-client-id: 3\ndrm-memory-vram: 1024 KiB\n"
      "drm-memory-gtt: 512 KiB\ndrm-memory-cpu: 0 KiB\ndrm-memory-odd: 5 parsecs\n");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->device(), "driver:amdgpu");
  EXPECT_EQ(older->local_bytes, 1024u * 1024);
  EXPECT_EQ(older->system_bytes, 512u * 1024);

  for (const char* text : {"drm-client-id: 3\n", "drm-driver: i915\n", "drm-driver: i915\ndrm-client-id: x\n",
                           "pos: 0\nflags: 02\n", ""})
    EXPECT_FALSE(parse_drm_fdinfo(text)) << text;
}

// The open DRM files of a fake /proc: each a link to /dev/dri/... and its fdinfo text.
struct FakeProc {
  const TempDir& dir;
  void open(uint32_t pid, int fd, const std::string& target, const std::string& info) const {
    const std::string base = "proc/" + std::to_string(pid);
    dir.write(base + "/fdinfo/" + std::to_string(fd), info);
    fs::create_directories(dir / (base + "/fd"));
    const fs::path link = dir / (base + "/fd/" + std::to_string(fd));
    fs::remove(link);
    fs::create_symlink(target, link);
  }
  static std::string client(const char* pdev, int id, const std::string& engines) {
    return std::string("drm-driver:\ti915\ndrm-pdev:\t") + pdev + "\ndrm-client-id:\t" +
           std::to_string(id) + "\n" + engines;
  }
};

TEST(SysmonGpu, DrmClientsGiveBusyOverTheIntervalCountingEachClientOnce) {
  TempDir dir;
  const fs::path sys = drm_fixture(dir);
  // card2: an Intel card without busy or memory files.
  fs::create_directories(sys / "devices/pci0000:00/0000:00:02.0");
  dir.write("sys/devices/pci0000:00/0000:00:02.0/vendor", "0x8086\n");
  fs::create_directories(sys / "bus/pci/drivers/i915");
  fs::create_directory_symlink(sys / "bus/pci/drivers/i915", sys / "devices/pci0000:00/0000:00:02.0/driver");
  fs::create_directories(sys / "class/drm/card2");
  fs::create_directory_symlink(sys / "devices/pci0000:00/0000:00:02.0", sys / "class/drm/card2/device");

  const FakeProc proc{dir};
  const char* intel = "0000:00:02.0";
  // Client 7 is open twice in process 100 and once in 101, which shares it; 101 has client 8
  // too; 100 also uses the AMD card. A file that is not a DRM device is not read as one.
  auto files = [&](uint64_t c7, uint64_t c8_render, uint64_t c8_video, uint64_t amd) {
    const std::string seven = FakeProc::client(intel, 7, "drm-engine-render:\t" + std::to_string(c7) +
                                                             " ns\ndrm-resident-local0:\t4 KiB\n");
    proc.open(100, 3, "/dev/dri/renderD129", seven);
    proc.open(100, 4, "/dev/dri/renderD129", seven);
    proc.open(101, 3, "/dev/dri/renderD129", seven);
    proc.open(101, 4, "/dev/dri/renderD129",
              FakeProc::client(intel, 8, "drm-engine-render:\t" + std::to_string(c8_render) +
                                             " ns\ndrm-engine-video:\t" + std::to_string(c8_video) +
                                             " ns\ndrm-engine-capacity-video:\t2\n"
                                             "drm-resident-system0:\t8 KiB\n"));
    proc.open(100, 6, "/dev/dri/card0",
              "drm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\ndrm-client-id:\t9\n"
              "drm-engine-gfx:\t" + std::to_string(amd) + " ns\ndrm-memory-vram:\t64 KiB\n");
    proc.open(100, 5, "/dev/null", FakeProc::client(intel, 5, "drm-engine-render:\t1 ns\n"));
  };
  fs::create_directories(dir / "proc/abc/fd");
  fs::create_directories(dir / "proc/102");  // a process whose files cannot be read

  DrmClients clients((dir / "proc").string());
  const auto t0 = std::chrono::steady_clock::time_point() + 100s;
  files(1'000'000'000, 0, 0, 0);
  const DrmActivity first = clients.sample(t0);
  // One sample: memory, but no busy figures yet.
  EXPECT_TRUE(first.procs.empty());
  Json gpus = Json::array(), procs = Json::object();
  probe_drm_gpus(gpus, procs, 0, sys.string(), first);
  ASSERT_EQ(gpus.size(), 3u);
  EXPECT_EQ(gpus[2]["id"], "card2");
  EXPECT_EQ(gpus[2]["engines"], Json::object());
  EXPECT_EQ(gpus[2]["util"], 0.0);
  EXPECT_EQ(gpus[2]["ded_used"], 4096.0);
  EXPECT_EQ(gpus[2]["shared_used"], 8192.0);
  EXPECT_EQ(procs, Json::object());

  // 2.5 s later: client 7 busy 1 s (40 %), client 8 0.5 s of render (20 %) and 2.5 s of its
  // two video engines (50 %), the AMD client 1.25 s (50 %).
  files(2'000'000'000, 500'000'000, 2'500'000'000, 1'250'000'000);
  const DrmActivity second = clients.sample(t0 + 2500ms);
  gpus = Json::array();
  EXPECT_EQ(second.procs, (std::map<uint32_t, double>{{100, 50.0}, {101, 60.0}}));
  procs = Json{{"100", 90.0}, {"555", 1.0}};
  probe_drm_gpus(gpus, procs, 0, sys.string(), second);
  ASSERT_EQ(gpus.size(), 3u);
  EXPECT_EQ(gpus[2]["engines"].dump(), R"({"render":60.0,"video":50.0})");
  EXPECT_EQ(gpus[2]["util"], 60.0);
  EXPECT_EQ(gpus[2]["name"], "Intel GPU");
  EXPECT_EQ(gpus[2]["driver"], "i915");
  // The AMD card's own busy and memory files stay its figures.
  EXPECT_EQ(gpus[0]["engines"].dump(), R"({"3D":37.0})");
  EXPECT_EQ(gpus[0]["ded_used"], 1000.0);
  // Per process: the busiest engine kind of its clients (100: the AMD client's 50 over client
  // 7's 40; 101: render 40 + 20); a larger figure already there stays.
  EXPECT_EQ(procs.dump(), R"({"100":90.0,"101":60.0,"555":1.0})");

  // Counters that went back (a new client under an old id) give 0, not a wrapped figure.
  files(0, 0, 0, 0);
  const DrmActivity third = clients.sample(t0 + 5s);
  EXPECT_EQ(third.procs, (std::map<uint32_t, double>{{100, 0.0}, {101, 0.0}}));
}

// A file whose read fails (a folder in its place fails with EISDIR, as an fdinfo entry closed
// between the open and the read fails with ENOENT) costs its own entry or figure only.
TEST(SysmonGpu, AFileThatFailsItsReadCostsOnlyItsOwnFigure) {
  TempDir dir;
  const fs::path sys = drm_fixture(dir);
  const fs::path sensor = sys / "devices/pci0000:00/0000:03:00.0/hwmon/hwmon4/temp1_input";
  fs::remove(sensor);
  fs::create_directory(sensor);

  const FakeProc proc{dir};
  auto files = [&](uint64_t busy) {
    proc.open(100, 3, "/dev/dri/card0",
              "drm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\ndrm-client-id:\t9\n"
              "drm-engine-gfx:\t" +
                  std::to_string(busy) + " ns\n");
  };
  files(0);
  proc.open(100, 4, "/dev/dri/card0", "");
  const fs::path closed = dir / "proc/100/fdinfo/4";
  fs::remove(closed);
  fs::create_directory(closed);

  DrmClients clients((dir / "proc").string());
  const auto t0 = std::chrono::steady_clock::time_point() + 100s;
  clients.sample(t0);
  files(1'250'000'000);
  const DrmActivity activity = clients.sample(t0 + 2500ms);
  EXPECT_EQ(activity.procs, (std::map<uint32_t, double>{{100, 50.0}}));

  FakeRunner none;
  const Json record = build_gpu_record(none.runner(), 0, sys.string(), activity, 79);
  EXPECT_EQ(record["t"], 79);
  EXPECT_EQ(record["procs"].dump(), R"({"100":50.0})");
  ASSERT_EQ(record["gpus"].size(), 2u);
  EXPECT_TRUE(record["gpus"][0]["temp"].is_null());
  EXPECT_EQ(record["gpus"][0]["engines"].dump(), R"({"3D":37.0})");
  EXPECT_EQ(record["gpus"][0]["ded_used"], 1000.0);
}

TEST(SysmonGpu, FirstCallAnswersTheEmptyCacheThenTheSamplerFillsIt) {
  test::FakePrograms fakes(true);
  fakes.add("nvidia-smi", {"0, Fake GPU, 12, 1, 2, 40, 1.0, 00000000:09:00.0\n", "", 0, ""});
  auto app = std::make_shared<test::FakeApp>();
  app->states().manage(std::make_shared<SysmonState>());
  auto window = app->add_window("main");
  const auto handler = [](host::Invocation call) {
    sysmon_gpus(std::move(call));
    return true;
  };
  EXPECT_EQ(test::call(handler, "sysmon_gpus", Json::object(), window).text,
            R"({"gpus":[],"procs":{}})");
  Json record;
  ASSERT_TRUE([&] {
    for (int i = 0; i < 100; ++i) {
      record = test::call(handler, "sysmon_gpus", Json::object(), window).json();
      if (record.contains("t")) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }());
  ASSERT_EQ(record["gpus"].size(), 1u);
  EXPECT_EQ(record["gpus"][0]["name"], "Fake GPU");
  EXPECT_EQ(record["procs"], Json::object());  // the listing printed the same line: no pid
  // Further calls start no second sampler: the fake is called about once per 2.5 s.
  for (int i = 0; i < 20; ++i) test::call(handler, "sysmon_gpus", Json::object(), window);
  const size_t before = fakes.calls("nvidia-smi").size();
  std::this_thread::sleep_for(5s);
  const size_t after = fakes.calls("nvidia-smi").size();
  EXPECT_GE(after - before, 1u);
  EXPECT_LE(after - before, 6u);  // query and listing, two cycles or three
}

TEST(SysmonGpu, APoisonedCacheAnswersNoGpus) {
  gpu_cache().poison();
  auto app = std::make_shared<test::FakeApp>();
  app->states().manage(std::make_shared<SysmonState>());
  auto window = app->add_window("main");
  const auto handler = [](host::Invocation call) {
    sysmon_gpus(std::move(call));
    return true;
  };
  EXPECT_EQ(test::call(handler, "sysmon_gpus", Json::object(), window).text, R"({"gpus":[]})");
}

}  // namespace
}  // namespace velto::sysmon
