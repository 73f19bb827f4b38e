// Opening a packed show's structure document of 65,535 entries and finding
// every entry, as the container reader does (the shape check, the document,
// each entry's section and its "_ps" and "_sz" keys), once with ordinary
// names and once with names that all share one value of the unkeyed name
// hash (tests/common/CollidingNames.h: anyone can make them). Both must cost
// the same: the program prints both times (the fastest of the runs) and
// their ratio (processor time of the thread), and exits with status 1 when the colliding structure takes
// more than kMostRatio times the plain one or more than a second.
//
//   ContainerStructureBench [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/CollidingNames.h"
#include "common/Timing.h"
#include "foundation/ovIni.h"
#include "show/ovVekUnpack.h"

namespace {

constexpr size_t kEntries = 65535;
constexpr double kMostRatio = 1.5;
constexpr double kMostSeconds = 1.0;

struct Structure {
  std::string text;
  std::vector<String> names;
};

const Structure& StructureOf(bool colliding) {
  static Structure made[2];
  Structure& s = made[colliding ? 1 : 0];
  if (!s.names.empty()) return s;
  const std::vector<std::string> names = colliding ? testing_collisions::CollidingDocumentNames(kEntries)
                                                   : testing_collisions::OrdinaryDocumentNames(kEntries);
  for (size_t i = 0; i < names.size(); ++i) {
    s.text += "[" + names[i] + "]\r\n_ps=" + std::to_string(i * 16) + "\r\n_sz=16\r\n";
    s.names.push_back(FromUTF8(names[i]));
  }
  s.text += "[$protection$]\r\nstrucpos=1048560\r\nallowmodify=0\r\nvekversion=34\r\n";
  return s;
}

double g_fastest[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};

void BM_OpenStructure(benchmark::State& state) {
  const bool colliding = state.range(0) != 0;
  const Structure& s = StructureOf(colliding);
  for (auto _ : state) {
    const double start = testing_timing::ThreadCpuSeconds();
    if (!StructureShapeAllowed(s.text)) state.SkipWithError("structure refused");
    auto structure = MakeRef<TUnpackStruc>();
    structure->Document = MakeRef<TIniFile>();
    if (!structure->Document->LoadFromText(s.text)) state.SkipWithError("structure unreadable");
    size_t found = 0;
    for (const String& name : s.names) {
      TIniList* section = structure->FindEntry(name);
      found += TIniList::FindItem(section, u"_ps") && TIniList::FindItem(section, u"_sz") ? 1 : 0;
    }
    if (found != s.names.size()) state.SkipWithError("entries missing");
    const double seconds = testing_timing::ThreadCpuSeconds() - start;
    g_fastest[colliding ? 1 : 0] = std::min(g_fastest[colliding ? 1 : 0], seconds);
    state.PauseTiming();
    structure.Reset();  // freeing the tree is not part of opening
    state.ResumeTiming();
  }
  state.SetLabel(colliding ? "colliding names" : "plain names");
}

}  // namespace

BENCHMARK(BM_OpenStructure)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double plain = g_fastest[0], colliding = g_fastest[1];
  if (!(plain < std::numeric_limits<double>::infinity()) || !(colliding < std::numeric_limits<double>::infinity())) {
    std::printf("\nboth structures must be opened (no filter that leaves one out)\n");
    return 1;
  }
  const double ratio = colliding / plain;
  std::printf("\n%-34s %10s\n", "structure of 65,535 entries", "fastest (processor s)");
  std::printf("%-34s %10.3f\n%-34s %10.3f\n%-34s %10.2f (bound %.1f)\n", "plain names", plain, "colliding names",
              colliding, "ratio", ratio, kMostRatio);
  if (ratio > kMostRatio || colliding > kMostSeconds) {
    std::printf("FAILED: the colliding structure costs more than the bounds allow\n");
    return 1;
  }
  return 0;
}
