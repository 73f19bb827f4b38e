// The EXIF and IPTC readers over every EXIF sample held in memory, beside
// libexif's exif_data_new_from_data on the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/JpegExif.h"
#include "imaging/VodrExifIPTC.h"
#include "imaging/VodrExifJpegUtils.h"

#ifdef OV_HAVE_LIBEXIF
#include <libexif/exif-data.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Loaded on the first call and kept until exit, so later calls return the same buffers without
// touching the disk. The extension test is case-sensitive: "a.jpg" is taken, "a.JPG" is not.
const std::vector<Bytes>& Samples() {
  static const std::vector<Bytes> samples = [] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(OV_TESTDATA_DIR "/exif-samples")) {
      if (entry.path().extension() == ".jpg") names.push_back(entry.path().string());
    }
    // Directory iteration order is unspecified; sorting gives every run the same sequence of
    // samples.
    std::sort(names.begin(), names.end());
    std::vector<Bytes> out;
    for (const std::string& name : names) {
      std::ifstream f(name, std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return out;
  }();
  return samples;
}

// Size of one pass over the samples. Each benchmark multiplies it by its iterations, so the rates
// share one basis: whole file sizes, however little of a file a reader looks at. With 3 MB of
// samples, 10 iterations report 30 MB.
int64_t TotalBytes() {
  int64_t n = 0;
  for (const Bytes& b : Samples()) n += static_cast<int64_t>(b.size());
  return n;
}

// The streams are made once: the readers are measured, not the copying.
std::vector<TRef<TMemoryStream2>> Streams() {
  std::vector<TRef<TMemoryStream2>> streams;
  for (const Bytes& b : Samples()) {
    TRef<TMemoryStream2> s = MakeRef<TMemoryStream2>();
    s->Write(b.data(), static_cast<int32_t>(b.size()));
    streams.push_back(s);
  }
  return streams;
}

void Exif(benchmark::State& state) {
  const auto streams = Streams();
  for (auto _ : state) {
    for (const TRef<TMemoryStream2>& s : streams) {
      // A fresh object per sample keeps results from carrying over; its construction and
      // destruction are timed too.
      TExif exif;
      // A sample that ends in a stream error still counts, with its time up to the throw and its
      // full size.
      try {
        exif.ReadFromStream(s.Get());
      } catch (const EStreamError&) {
      }
      benchmark::DoNotOptimize(exif.Valid);
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(Exif);

void ExifAndIptc(benchmark::State& state) {
  const auto streams = Streams();
  for (auto _ : state) {
    for (const TRef<TMemoryStream2>& s : streams) {
      TExif exif;
      TRef<TIPTCData> iptc = MakeRef<TIPTCData>();
      // One try covers both readers: if the EXIF read throws, the IPTC read is skipped for that
      // sample.
      try {
        exif.ReadFromStream(s.Get());
        s->SetPosition(0);
        iptc->LoadFromJPEG(s.Get());
      } catch (const Exception&) {
      }
      benchmark::DoNotOptimize(exif.Valid);
      benchmark::DoNotOptimize(iptc->Section(2)->Count());
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(ExifAndIptc);

#ifdef OV_HAVE_LIBEXIF
void Libexif(benchmark::State& state) {
  const auto& samples = Samples();
  for (auto _ : state) {
    for (const Bytes& b : samples) {
      ExifData* data = exif_data_new_from_data(b.data(), static_cast<unsigned int>(b.size()));
      benchmark::DoNotOptimize(data);
      // Released inside the loop, so freeing is part of the measured time, as it is for TExif.
      if (data) exif_data_unref(data);
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(Libexif);
#endif

}  // namespace

BENCHMARK_MAIN();
