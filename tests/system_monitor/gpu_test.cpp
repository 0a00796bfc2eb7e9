// GPU figures: nvidia-smi's two outputs, the DRM cards of a fixture sysfs tree, the merge, the
// sampler cycle and the cache.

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
  const Json empty = build_gpu_record(none.runner(), 1 << 30, sys.path().string(), 77);
  EXPECT_EQ(empty.dump(), R"({"gpus":[],"procs":{},"t":77})");
  ASSERT_EQ(none.calls.size(), 1u);
  EXPECT_EQ(none.calls[0], nvidia_query_args());

  FakeRunner one;
  one.out[nvidia_query_args()[0]] = "0, G, 1, 1, 1, 1, d, loc, 0, 0\n";
  one.out["pmon"] = "    0  5  C  10  0  -  -  x\n";
  const Json record = build_gpu_record(one.runner(), 0, sys.path().string(), 78);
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
