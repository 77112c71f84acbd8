// Replays one fuzz target over files and folders (a folder: every file below it, in
// name order): `fuzzreplay <target> <inputs>...`. The ordinary test build runs it
// over each target's seeds and kept findings under the sanitizers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "replay.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> InputsOf(const std::filesystem::path& Arg) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(Arg)) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(Arg))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(Arg);
  }
  return files;
}

const TFuzzTarget* FindTarget(const char* Name) {
  for (const auto& t : FuzzTargets())
    if (std::strcmp(t.Name, Name) == 0) return &t;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const TFuzzTarget* target = argc > 1 ? FindTarget(argv[1]) : nullptr;
  if (!target) {
    std::fprintf(stderr, "usage: fuzzreplay <target> <file or folder>...; targets:");
    for (const auto& t : FuzzTargets()) std::fprintf(stderr, " %s", t.Name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  LLVMFuzzerInitialize(&argc, &argv);
  size_t count = 0;
  for (int i = 2; i < argc; ++i) {
    if (!std::filesystem::exists(argv[i])) {
      std::fprintf(stderr, "no such input: %s\n", argv[i]);
      return 1;
    }
    for (const auto& path : InputsOf(argv[i])) {
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The fuzzer never passes a null pointer, even for an empty input.
      static const uint8_t empty = 0;
      target->Run(data.empty() ? &empty : data.data(), data.size());
      ++count;
    }
  }
  std::printf("%s: replayed %zu inputs\n", target->Name, count);
  return count ? 0 : 1;
}
