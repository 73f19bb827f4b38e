// Helpers of the font tests: running the font tools, reading their JSON, and
// a DC with a font selected.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "platform/win32/winFonts.h"
#include "platform/win32/winGdi.h"

namespace fonttest {

// Standard output of a program (no shell), lines joined by "\n".
inline std::string RunOutput(const std::vector<std::string>& argv) {
  TChildProcess p;
  if (!p.Start(argv[0], argv)) return std::string();
  p.CloseInput();
  std::string out;
  for (const std::string& line : p.ReadLines()) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  p.Wait();
  return out;
}

// Standard output of a program fed input on its standard input.
inline std::string RunWithInput(const std::vector<std::string>& argv, const std::string& input) {
  TChildProcess p;
  if (!p.Start(argv[0], argv)) return std::string();
  size_t done = 0;
  while (done < input.size()) {
    ssize_t n = write(p.InputFd(), input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  p.CloseInput();
  std::string out;
  for (const std::string& line : p.ReadLines()) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  p.Wait();
  return out;
}

// The file fontconfig has for exactly this family, or "" when it has none.
inline std::string FamilyFile(const std::string& family, const std::string& extra = "") {
  std::string out = RunOutput({"/usr/bin/fc-list", family + extra, "file"});
  if (out.empty()) return std::string();
  std::string first = out.substr(0, out.find('\n'));
  size_t colon = first.find(':');
  return colon == std::string::npos ? first : first.substr(0, colon);
}

// The file fc-match chooses for a pattern.
inline std::string MatchFile(const std::string& pattern) {
  return RunOutput({"/usr/bin/fc-match", "-f", "%{file}\n", pattern});
}

// One glyph of hb-shape's JSON output.
struct THbGlyph {
  uint32_t Glyph = 0;
  int32_t Cluster = 0;
  int32_t Advance = 0;
};

inline std::vector<THbGlyph> ParseHbJson(const std::string& json) {
  std::vector<THbGlyph> out;
  auto field = [&](size_t from, const char* name) {
    size_t p = json.find(std::string("\"") + name + "\":", from);
    return std::atoi(json.c_str() + p + std::string(name).size() + 3);
  };
  for (size_t p = json.find('{'); p != std::string::npos; p = json.find('{', p + 1)) {
    THbGlyph g;
    g.Glyph = static_cast<uint32_t>(field(p, "g"));
    g.Cluster = field(p, "cl");
    g.Advance = field(p, "ax");
    out.push_back(g);
  }
  return out;
}

// hb-shape without kerning, advances in font units (the default font size is
// the em size).
inline std::vector<THbGlyph> HbShape(const std::string& file, const std::string& utf8, const std::string& direction) {
  std::vector<std::string> argv{"/usr/bin/hb-shape", "--no-glyph-names", "--features=-kern", "--output-format=json"};
  if (!direction.empty()) argv.push_back("--direction=" + direction);
  argv.push_back(file);
  argv.push_back(utf8);
  return ParseHbJson(RunOutput(argv));
}

// A screen DC with a font made from a face name and a pixel height.
class TFontDC {
 public:
  TFontDC(const char16_t* face, int32_t height, int32_t weight = 400, bool italic = false) {
    win32::LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic ? 1 : 0;
    for (int i = 0; face[i] && i < 31; ++i) lf.lfFaceName[i] = face[i];
    dc_ = win32::GetDC(0);
    font_ = win32::CreateFontIndirectW(&lf);
    old_ = win32::SelectObject(dc_, font_);
  }
  ~TFontDC() {
    win32::SelectObject(dc_, old_);
    win32::DeleteObject(font_);
    win32::ReleaseDC(0, dc_);
  }
  win32::HDC DC() const { return dc_; }
  win32::HFONT Font() const { return font_; }

 private:
  win32::HDC dc_;
  win32::HFONT font_;
  win32::HGDIOBJ old_ = nullptr;
};

}  // namespace fonttest
