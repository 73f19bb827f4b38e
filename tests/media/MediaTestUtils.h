// Helpers of the media tests: fixtures made by ffmpeg in a temporary folder,
// ffprobe's answers, files as streams and the current log's lines.
#pragma once

#include <gtest/gtest.h>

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

// The first field of each non-empty line that ffprobe prints for the
// entries asked (csv without section names).
inline std::vector<std::string> Probe(const TempDir& dir, const std::string& file, std::vector<std::string> args) {
  args.insert(args.begin(), {"ffprobe", "-v", "error"});
  args.insert(args.end(), {"-of", "csv=p=0", file});
  const std::string out = dir.File("probe.txt");
  std::vector<std::string> values;
  if (!RunProgram(args, out)) return values;
  std::istringstream in(std::string(reinterpret_cast<const char*>(ReadFileBytes(out).data()),
                                    ReadFileBytes(out).size()));
  std::string line;
  while (std::getline(in, line)) {
    const std::string field = line.substr(0, line.find(','));
    if (!field.empty() && field != "\r") values.push_back(field);
  }
  return values;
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
