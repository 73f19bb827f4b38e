// Helpers of the media tests: fixtures made by ffmpeg in a temporary folder,
// ffprobe's answers, files as streams and the current log's lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/udFileStream.h"
#include "foundation/udLog.h"
#include "imaging/ImagingTools.h"
#include "platform/win32/winPaths.h"

namespace testing_media {

using testing_imaging::Bytes;
using testing_imaging::HaveProgram;
using testing_imaging::ReadFileBytes;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;

// ffmpeg quietly, overwriting, with the arguments given.
inline bool Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
  return RunProgram(args);
}

// The lines that ffprobe prints for the entries asked, as csv with section
// names ("frame,0.040000").
inline std::vector<std::string> ProbeLines(const TempDir& dir, const std::string& file,
                                           std::vector<std::string> args) {
  args.insert(args.begin(), {"ffprobe", "-v", "error"});
  args.insert(args.end(), {"-of", "csv", file});
  const std::string out = dir.File("probe.txt");
  std::vector<std::string> lines;
  if (!RunProgram(args, out)) return lines;
  const Bytes text = ReadFileBytes(out);
  std::istringstream in(std::string(text.begin(), text.end()));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The last value of each line ffprobe prints for the entries asked
// ("stream,side_data,90" gives "90").
inline std::vector<std::string> Probe(const TempDir& dir, const std::string& file, std::vector<std::string> args) {
  std::vector<std::string> values;
  for (std::string line : ProbeLines(dir, file, std::move(args))) {
    while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
    const size_t comma = line.rfind(',');
    if (comma != std::string::npos) values.push_back(line.substr(comma + 1));
  }
  return values;
}

// The largest difference of a and b after shifting b by the frame offset
// (within +-shift frames of `channels` samples) that fits them best, and how
// many samples overlapped there.
inline std::pair<int32_t, size_t> BestAlignment(const std::vector<int16_t>& a, const std::vector<int16_t>& b,
                                         int32_t channels, int32_t shift) {
  int32_t best = INT32_MAX;
  size_t overlap = 0;
  for (int32_t d = -shift; d <= shift; ++d) {
    const ptrdiff_t off = ptrdiff_t(d) * channels;
    int32_t worst = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      const ptrdiff_t j = ptrdiff_t(i) + off;
      if (j < 0 || j >= ptrdiff_t(b.size())) continue;
      worst = std::max(worst, std::abs(int32_t(a[i]) - int32_t(b[size_t(j)])));
      ++n;
      if (worst > best) break;
    }
    if (worst < best && n > 0) {
      best = worst;
      overlap = n;
    }
  }
  return {best, overlap};
}

inline TRef<TStream> OpenFile(const std::string& path) {
  return TRef<TStream>(OpenFileStreamRead(win32::LinuxToWinPath(path)));
}

// Collects the lines written to the current log while it lives.
class TLogLines : public TLog {
 public:
  std::vector<std::string> Lines;
  void Output(StringView line) override { Lines.push_back(ToUTF8(line)); }
  bool Has(const std::string& text) const {
    for (const std::string& l : Lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

struct TCapturedLog {
  TRef<TLogLines> Log = MakeRef<TLogLines>();
  TCapturedLog() { SetCurrentLog(Log); }
  ~TCapturedLog() { CreateDefaultLog(); }
};

}  // namespace testing_media
