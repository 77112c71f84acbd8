// Settings files far larger than the program writes: 80,000 keys in the settings section
// (with comments, a preamble and quoted values) read at start and written at exit, and
// 80,000 keys written one by one and saved once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>

#include "TarnwickSettings.h"
#include "inifiles.h"

namespace {

constexpr int kKeys = 80000;

struct TBenchFolder {
  String Path;
  TBenchFolder() {
    char t[] = "/tmp/tarnwick-inibench-XXXXXX";
    Path = String(mkdtemp(t)) + "/";
  }
  ~TBenchFolder() { std::system(("rm -rf '" + Path + "'").c_str()); }
};

// A settings file of kKeys keys before the program's own, which come last.
String MakeSettingsFile(const String& Folder) {
  const String name = Folder + "Options.ini";
  std::ofstream f(name);
  f << "; settings\nloose=1\n[OPTIONS]\n";
  for (int i = 0; i < kKeys; ++i) {
    if (i % 1000 == 0) f << "; block " << i << "\n";
    f << "Key" << i << "=\"value " << i << "\"\n";
  }
  f << "Pos=2\nDis=5\nSize=80\nTranB=10\nTranE=90\nWave=1\nAmplitude=12\nWaveLength=40\nPhase=3\n";
  return name;
}

void BM_SettingsRead80kKeys(benchmark::State& state) {
  TBenchFolder folder;
  const String name = MakeSettingsFile(folder.Path);
  for (auto _ : state) benchmark::DoNotOptimize(ReadTarnwickOptions(name));
}
BENCHMARK(BM_SettingsRead80kKeys)->Unit(benchmark::kMillisecond);

// What the program does at exit: the file read again, the nine keys written, saved.
void BM_SettingsExit80kKeys(benchmark::State& state) {
  TBenchFolder folder;
  const String name = MakeSettingsFile(folder.Path);
  TTarnwickOptions o;
  for (auto _ : state) {
    o.Pos = o.Pos == 1 ? 3 : 1;  // a change each time, so that the file is written
    const String error = WriteTarnwickOptions(name, o);
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
}
BENCHMARK(BM_SettingsExit80kKeys)->Unit(benchmark::kMillisecond);

void BM_IniWrite80kKeysSavedOnce(benchmark::State& state) {
  TBenchFolder folder;
  const String name = folder.Path + "many.ini";
  for (auto _ : state) {
    std::remove(name.c_str());
    TIniFile ini(name);
    for (int i = 0; i < kKeys; ++i) ini.WriteInteger(Format("S%d", i % 16), Format("K%d", i), i);
    ini.UpdateFile();
  }
}
BENCHMARK(BM_IniWrite80kKeysSavedOnce)->Unit(benchmark::kMillisecond);

}  // namespace
