// Reading a large object-text document, beside the cost of merely finding
// its line ends (memchr over the same bytes), which bounds what any reader
// can do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "foundation/ovIni.h"
#include "foundation/ovStream.h"

namespace {

// A show-like document of about `size` bytes: sections of settings and
// slides whose layers hold key points, UTF-8 with its byte-order mark.
const std::string& ShowDocument(size_t size) {
  static std::string text;
  if (!text.empty()) return text;
  text = "\xEF\xBB\xBF; generated show\r\n[Main]\r\nopt_Title=Caf\xC3\xA9 \xE2\x82\xAC\r\nopt_Loop=1\r\n";
  for (int slide = 0; text.size() < size; ++slide) {
    const std::string n = std::to_string(slide);
    text += "\r\n[Slide" + n + "]\r\nName=Slide number " + n + "\r\nDuration=4500\r\n";
    for (int layer = 0; layer < 4; ++layer) {
      text += "object Layer:Photo" + std::to_string(layer) + "\r\n  File=pictures\\image" + n + ".jpg\r\n";
      for (int kp = 0; kp < 5; ++kp)
        text += "  object KeyPoint\r\n    Time=" + std::to_string(kp * 1000) + "\r\n    Pos=" +
                std::to_string(kp * 12) + ",-" + std::to_string(kp * 7) + "\r\n    Zoom=1.25\r\n  end\r\n";
      text += "end\r\n";
    }
  }
  return text;
}

constexpr size_t kSize = 50u << 20;

void BM_LoadDocument(benchmark::State& state) {
  const std::string& text = ShowDocument(kSize);
  auto stream = MakeRef<TMemoryStream>();
  stream->WriteData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0,
                    static_cast<int32_t>(text.size()));
  // One untimed load first: the first use of fresh heap pages costs page
  // faults that say more about the machine than about the reader.
  {
    auto warm = MakeRef<TIniFile>();
    stream->SetPosition(0);
    warm->LoadFromStream(stream.Get());
  }
  for (auto _ : state) {
    auto doc = MakeRef<TIniFile>();
    stream->SetPosition(0);
    if (!doc->LoadFromStream(stream.Get())) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(doc->Count());
    state.PauseTiming();
    doc.Reset();  // freeing the tree is not part of reading
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_TokenizeOnly(benchmark::State& state) {
  const std::string& text = ShowDocument(kSize);
  for (auto _ : state) {
    TIniParserParams params;
    params.Init(text);
    int64_t kinds = 0;
    while (!params.AtEnd()) kinds += TIniParser::NextLine(params);
    benchmark::DoNotOptimize(kinds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_MemchrLineSplit(benchmark::State& state) {
  const std::string& text = ShowDocument(kSize);
  for (auto _ : state) {
    const char* p = text.data();
    const char* end = p + text.size();
    int64_t lines = 0;
    while (p < end) {
      const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
      if (!lf) break;
      p = static_cast<const char*>(lf) + 1;
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_LoadDocument)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TokenizeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrLineSplit)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
