// show-dump SHOW [--slide N] [--at MS]
// show-dump SHOW --timeline
// show-dump --queries MANIFEST
// show-dump [SHOW] --entries | --extract NAME
//
// Without an entry mode: the object tree of every slide (or of slide N,
// counted from 0) evaluated at MS milliseconds after the slide's start
// (default 0): each object's kind, name, animated values, natural size,
// visibility, placement (anchor, axes, Origin) and kind settings (for a
// text its lines after macros, one per line; for a button its style, width
// and caption). SHOW is a .vek document or a show container.
//
// --timeline: the show's time line as the player opens it. A first line
//   show<TAB>SLIDES<TAB>LENGTH<TAB>REPEAT (repeat, close or stop)
// then one line per slide, fields separated by tabs:
//   slide N START END IN OUT NAME END-ACTION RUN-APP TRANSITION
// N counted from 0; times in ms; NAME the slide's name ("-" when empty);
// END-ACTION "timer", "pause" or "loop:LENGTH"; RUN-APP the program file
// ("-" when none); TRANSITION "cut" or, as produced for the slide,
// "KIND:DURATION:SOFTNESS:FLAGS:INTS:FLOATS" with KIND one of dissolve,
// hourhand, shapes, gates, page, mosaic, push, slide, curling, flip, swap,
// custom, FLAGS a string of 0 and 1, INTS and FLOATS comma lists.
//
// --queries: answers many time-line questions at once, for tests. Each line
// of MANIFEST is SHOW<TAB>QUESTIONS<TAB>ANSWERS (files). QUESTIONS holds,
// little-endian: int32 T, int32 M; T doubles (times); T int32 (a slide
// cursor for each time); M int32 (slide indexes). ANSWERS receives: int32
// opened (1, else 0 and nothing more), int32 slide count, double show
// length; per time five int32: the slide at that time, the slide window's
// first and last, the cursor after the search, and whether the search
// answered (1/0); per slide index: int32 repetition, then start, end, in
// and out as doubles.
//
// The entries of an appended-show container: --entries lists every entry
// (position, size, pack method, name) in the structure's order; --extract
// writes one entry's bytes to standard output. Without SHOW the program
// reads the show appended to itself (through /proc/self/exe), as the player
// does. Exit status: 0 done, 1 usage, 2 no show or no such entry (the
// reason on standard error).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovIni.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovNumeric.h"
#include "platform/win32/winPaths.h"
#include "player/ovVekShowOpening.h"
#include "player/ovVekSource2.h"
#include "player/program/ovVekProgram.h"
#include "render/ovVekTypes2.h"
#include "show/VekViewPort.h"
#include "show/ovVekBoxObject.h"
#include "show/ovVekButtonObject.h"
#include "show/ovVekImageObject.h"
#include "show/ovVekTextObject.h"
#include "show/ovVekUnpack.h"
#include "slide-render-show.h"

namespace {

struct TArgs {
  std::string show;  // empty: the program itself
  std::string mode;  // "--entries", "--extract", "--timeline", "--queries" or empty: the trees
  std::string name;
  int32_t slide = -1;  // -1: every slide
  double at = 0;
};

int Usage() {
  std::fprintf(stderr,
               "usage: show-dump SHOW [--slide N] [--at MS]\n       show-dump SHOW --timeline\n"
               "       show-dump --queries MANIFEST\n       show-dump [SHOW] --entries | --extract NAME\n");
  return 1;
}

bool ParseArgs(int argc, char** argv, TArgs& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--entries") {
      args.mode = a;
    } else if (a == "--timeline") {
      args.mode = a;
    } else if (a == "--queries" && i + 1 < argc) {
      args.mode = a;
      args.name = argv[++i];
    } else if (a == "--extract" && i + 1 < argc) {
      args.mode = a;
      args.name = argv[++i];
    } else if (a == "--slide" && i + 1 < argc) {
      if (!TryParseInt32(argv[++i], args.slide) || args.slide < 0) return false;
    } else if (a == "--at" && i + 1 < argc) {
      if (!TryParseDouble(argv[++i], args.at) || !std::isfinite(args.at)) return false;
    } else if (!a.empty() && a[0] != '-' && args.show.empty()) {
      args.show = a;
    } else {
      return false;
    }
  }
  // The trees and the time line need a show named; the entry modes may read
  // the program; the questions name their shows in the manifest.
  if (args.mode == "--timeline") return !args.show.empty();
  if (args.mode == "--queries") return args.show.empty();
  return !args.mode.empty() || (!args.show.empty() && args.name.empty());
}

TRef<TVekUnpack> OpenShow(const TArgs& args) {
  const std::string file = args.show.empty() ? "/proc/self/exe" : std::filesystem::absolute(args.show).string();
  TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(win32::LinuxToWinPath(file));
  if (!unpack->IsOpen()) {
    const std::string why = unpack->ErrorText.empty() ? "no show appended" : ToUTF8(unpack->ErrorText);
    std::fprintf(stderr, "show-dump: %s: %s\n", file.c_str(), why.c_str());
    return nullptr;
  }
  return unpack;
}

int DumpEntries(TVekUnpack* unpack) {
  TSectionList* sections = unpack->Structure->Document->Sections.Get();
  for (int32_t i = 0; i < TObjectList::GetCount(sections); ++i) {
    TIniList* section = TObjectList::GetItem(sections, i);
    const String name = TIniItem::GetName(section);
    if (name == u"$protection$") continue;
    int64_t position = 0, size = 0;
    int32_t method = 0;
    // Section names are escaped already; their entries are looked up as
    // they stand, which is the same for names without brackets or controls.
    const bool known = unpack->GetEntryInfo(name, position, size, method);
    std::printf("%lld\t%lld\t%d\t%s%s\n", static_cast<long long>(position), static_cast<long long>(size), method,
                ToUTF8(name).c_str(), known ? "" : "\t(unreadable)");
  }
  return 0;
}

std::string Num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.7g", v);
  return b;
}

std::string Point(const T3DPoint& p) { return "(" + Num(p.X) + ", " + Num(p.Y) + ", " + Num(p.Z) + ")"; }

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// A text in quotes with quote, backslash and control characters escaped, so
// that every printed value stays on its line.
std::string Quoted(const String& text) {
  std::string out = "\"";
  for (const char c : ToUTF8(text)) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 32 || b == 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + '"';
}

std::string KindOf(TVekObject* o) {
  if (dynamic_cast<TVekViewPort*>(o)) return "ViewPort";
  if (dynamic_cast<TVekMaskStencil*>(o)) return "MaskStencil";
  if (dynamic_cast<TVekMaskContent*>(o)) return "MaskContent";
  if (auto* b = dynamic_cast<TVekBox*>(o)) return b->IsSplitter ? "Splitter" : "Box";
  if (dynamic_cast<TVekText*>(o)) return "Text";
  if (dynamic_cast<TVekButton*>(o)) return "Button";
  if (dynamic_cast<TVekImage*>(o)) return "Image";
  return "Object";
}

void DumpObject(TVekObject* o, int depth) {
  const std::string pad(static_cast<size_t>(depth) * 2, ' ');
  std::printf("%s%s \"%s\" guid=%s\n", pad.c_str(), KindOf(o).c_str(), std::string(o->Name.View()).c_str(),
              std::string(o->GetGUIDText().View()).c_str());
  std::printf("%s  opacity=%s pos=(%s, %s, %s) scale=(%s, %s) angle=(%s, %s, %s) center=(%s, %s)\n", pad.c_str(),
              Num(o->Value(kFieldOpacity)).c_str(), Num(o->GetPosition().X).c_str(), Num(o->GetPosition().Y).c_str(),
              Num(o->GetPosZ()).c_str(), Num(o->GetScaleX()).c_str(), Num(o->GetScaleY()).c_str(),
              Num(o->GetAngle()).c_str(), Num(o->GetAngleX()).c_str(), Num(o->GetAngleY()).c_str(),
              Num(o->GetCenter().X).c_str(), Num(o->GetCenter().Y).c_str());
  std::printf("%s  size=(%s, %s) visible=%d anchor=%s u=%s v=%s w=%s origin=(%s, %s)\n", pad.c_str(),
              Num(o->NaturalSize.X).c_str(), Num(o->NaturalSize.Y).c_str(), o->Visible ? 1 : 0,
              Point(o->Transform.Origin).c_str(), Point(o->Transform.U).c_str(), Point(o->Transform.V).c_str(),
              Point(o->Transform.W).c_str(), Num(o->Origin.X).c_str(), Num(o->Origin.Y).c_str());
  if (auto* t = dynamic_cast<TVekText*>(o)) {
    // Texts and buttons name generated pictures: their settings say more
    // than the long picture name would.
    std::printf("%s  text font=%s style=%d align=%d spacing=%d size=(%s, %s) scale=%s loaded=%dx%d renders=%d "
                "lines=%zu\n",
                pad.c_str(), Quoted(t->FontName).c_str(), t->FontStyle, t->TextAlign, t->LineSpacing,
                Num(t->TextSize.X).c_str(), Num(t->TextSize.Y).c_str(), Num(t->RenderScale).c_str(),
                t->Image ? t->Image->Width() : 0, t->Image ? t->Image->Height() : 0, t->RenderCount,
                t->ExpandedLines.size());
    for (const String& line : t->ExpandedLines) std::printf("%s  line %s\n", pad.c_str(), Quoted(line).c_str());
  } else if (auto* btn = dynamic_cast<TVekButton*>(o)) {
    const bool hasCaption = btn->Caption && !btn->Caption->ExpandedLines.empty();
    std::printf("%s  button theme=%s width=%d height=%d state=%d loaded=%dx%d min=%s offset=%s margin=%s caption=%s\n",
                pad.c_str(), Quoted(btn->Theme).c_str(), btn->ButtonWidth, btn->ButtonHeight, btn->ButtonState,
                btn->Image ? btn->Image->Width() : 0, btn->Image ? btn->Image->Height() : 0,
                Num(btn->BtnMinWidth).c_str(), Num(btn->BtnOffsetX).c_str(), Num(btn->GetCaptionMargin()).c_str(),
                hasCaption ? Quoted(btn->Caption->ExpandedLines.front()).c_str() : "none");
  } else if (auto* i = dynamic_cast<TVekImage*>(o)) {
    std::printf("%s  image=\"%s\" asked=\"%s\" loaded=%dx%d content=(%s, %s, %s, %s) border=%s frame=%d\n",
                pad.c_str(), ToUTF8(i->ImageName).c_str(), ToUTF8(i->RequestedName).c_str(),
                i->Image ? i->Image->Width() : 0, i->Image ? i->Image->Height() : 0, Num(i->ContentRect.Left).c_str(),
                Num(i->ContentRect.Top).c_str(), Num(i->ContentRect.Right).c_str(), Num(i->ContentRect.Bottom).c_str(),
                Num(i->BorderOffset.X).c_str(), i->GetCurrentFrame());
  } else if (auto* b = dynamic_cast<TVekBox*>(o)) {
    std::printf("%s  fill=%d colors=%s,%s\n", pad.c_str(), b->FillMode, Hex(b->Color1Out).c_str(),
                Hex(b->Color2Out).c_str());
  } else if (auto* v = dynamic_cast<TVekViewPort*>(o)) {
    std::printf("%s  mask=%d displacement=%s\n", pad.c_str(), v->MaskMode, Num(v->Displacement()).c_str());
  }
  for (const TRef<TVekObject>& c : o->Children) DumpObject(c.Get(), depth + 1);
}

int DumpTrees(const TArgs& args) {
  slide_tools::TLoadedShow show;
  std::string error;
  if (!slide_tools::OpenShow(args.show, show, error)) {
    std::fprintf(stderr, "show-dump: %s: %s\n", args.show.c_str(), error.c_str());
    return 2;
  }
  std::printf("show design=%dx%d slides=%d\n", show.Design.Width, show.Design.Height, show.SlideCount);
  const int32_t first = args.slide >= 0 ? args.slide : 0;
  const int32_t last = args.slide >= 0 ? args.slide : show.SlideCount - 1;
  int status = 0;
  for (int32_t n = first; n <= last; ++n) {
    TRef<TVekSlide> slide;
    try {
      slide = slide_tools::MakeSlide(show, n);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "show-dump: slide %d: %s\n", n, e.what());
      status = 2;
      continue;
    }
    if (!slide) {
      std::fprintf(stderr, "show-dump: no slide %d\n", n);
      status = 2;
      continue;
    }
    slide->SetTimeAndUpdate(slide->Timing.Start + args.at, true);
    const TSlideBackground& bg = slide->Background;
    std::printf("slide %d \"%s\" start=%s stop=%s background=%d colors=%06X,%06X file=\"%s\" size=%s\n", n,
                std::string(slide->Name.View()).c_str(), Num(slide->Timing.Start).c_str(),
                Num(slide->Timing.Stop).c_str(), bg.Kind, bg.Color1Out, bg.Color2Out, ToUTF8(bg.FileName).c_str(),
                Num(bg.Size).c_str());
    for (const TRef<TVekObject>& c : slide->Children) DumpObject(c.Get(), 1);
  }
  return status;
}

// The show's time line as the player's show locator opens it, before the
// player's checks (a show without slides or slide sections has its time
// line too); nil with the reason on standard error.
TRef<TVekSource> OpenSource(const std::string& path) {
  const std::filesystem::path file = std::filesystem::absolute(path);
  const String name = win32::LinuxToWinPath(file.string());
  String message = u"no such file";
  TRef<TVekShowLocator> locator;
  try {
    if (std::filesystem::is_regular_file(file)) {
      message.clear();
      locator = IsPackedShowName(name) ? OpenPackedShow(name, message) : OpenProjectShow(name);
    }
    if (locator) locator->GetSource();
  } catch (const std::exception& e) {
    message = FromUTF8(e.what());
    locator = nullptr;
  }
  if (!locator) {
    std::fprintf(stderr, "show-dump: %s: %s\n", path.c_str(),
                 message.empty() ? "not a show" : ToUTF8(message).c_str());
    return nullptr;
  }
  return TRef<TVekSource>(locator->GetSource());
}

std::string Ms(double v) { return FormatShortest(v); }

std::string Field(const String& text) {
  if (text.empty()) return "-";
  std::string out;
  for (const char c : ToUTF8(text)) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

std::string TransitionText(const TVekEffect* e, double duration, double softness) {
  static const char* const kKinds[] = {"none",  "dissolve", "hourhand", "shapes", "gates", "page", "mosaic",
                                       "push",  "slide",    "curling",  "flip",   "swap",  "custom"};
  if (!e) return "cut";
  std::string out = e->Kind >= 0 && e->Kind <= 12 ? kKinds[e->Kind] : "kind" + std::to_string(e->Kind);
  out += ":" + Ms(duration) + ":" + Ms(softness) + ":";
  for (const bool f : e->Flags) out += f ? '1' : '0';
  out += ":";
  for (size_t i = 0; i < e->IntParams.size(); ++i) out += (i ? "," : "") + std::to_string(e->IntParams[i]);
  out += ":";
  for (size_t i = 0; i < e->FloatParams.size(); ++i) out += (i ? "," : "") + Ms(e->FloatParams[i]);
  return out;
}

int DumpTimeline(const TArgs& args) {
  TRef<TVekSource> source = OpenSource(args.show);
  if (!source) return 2;
  static const char* const kRepeat[] = {"repeat", "close", "stop"};
  std::printf("show\t%d\t%s\t%s\n", source->SlideCount(), Ms(source->ShowLength()).c_str(),
              kRepeat[static_cast<int>(source->RepeatMode())]);
  for (int32_t n = 0; n < source->SlideCount(); ++n) {
    const TSlideInfo& s = source->Slide(n);
    double loop = 0;
    const bool stops = source->GetEndAction(n, loop);
    const TIniItem* endAction = TIniList::FindItem(source->GetSlideSection(n), u"Pers_EndAction");
    std::string action = "timer";
    if (stops) action = CaseFoldCopy(TIniItem::GetString(endAction)) == u"loop" ? "loop:" + Ms(loop) : "pause";
    String app;
    const bool runs = source->GetRunApp(n, app);
    double duration = 0, softness = 0;
    TRef<TVekEffect> effect = source->GetSlideEffect(n, duration, softness);
    std::printf("slide\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", n, Ms(s.StartTime).c_str(), Ms(s.EndTime).c_str(),
                Ms(s.InDuration).c_str(), Ms(s.OutDuration).c_str(), Field(s.SlideName).c_str(), action.c_str(),
                runs ? Field(app).c_str() : "-", TransitionText(effect.Get(), duration, softness).c_str());
  }
  return 0;
}

template <typename T>
bool ReadAll(std::FILE* f, std::vector<T>& v) {
  return v.empty() || std::fread(v.data(), sizeof(T), v.size(), f) == v.size();
}

template <typename T>
bool WriteAll(std::FILE* f, const T* data, size_t n) {
  return n == 0 || std::fwrite(data, sizeof(T), n, f) == n;
}

// One show's questions; false when the files cannot be read or written.
bool AnswerShow(const std::string& showPath, const std::string& questions, const std::string& answers) {
  std::FILE* in = std::fopen(questions.c_str(), "rb");
  if (!in) return false;
  int32_t counts[2] = {0, 0};
  bool ok = std::fread(counts, sizeof(int32_t), 2, in) == 2 && counts[0] >= 0 && counts[1] >= 0 &&
            counts[0] <= (1 << 24) && counts[1] <= (1 << 24);
  std::vector<double> times(ok ? static_cast<size_t>(counts[0]) : 0);
  std::vector<int32_t> cursors(times.size());
  std::vector<int32_t> indexes(ok ? static_cast<size_t>(counts[1]) : 0);
  ok = ok && ReadAll(in, times) && ReadAll(in, cursors) && ReadAll(in, indexes);
  std::fclose(in);
  if (!ok) return false;
  TRef<TVekSource> source = OpenSource(showPath);
  const int32_t head[2] = {source ? 1 : 0, source ? source->SlideCount() : 0};
  const double length = source ? source->ShowLength() : 0;
  std::vector<int32_t> perTime;
  std::vector<char> perIndex;
  if (source) {
    perTime.resize(times.size() * 5);
    for (size_t i = 0; i < times.size(); ++i) {
      int32_t* a = &perTime[i * 5];
      int32_t cursor = cursors[i], first = 0, last = 0;
      a[0] = source->SlideAtTime(times[i]);
      a[4] = source->FindSlideWindow(times[i], cursor, first, last) ? 1 : 0;
      a[1] = first;
      a[2] = last;
      a[3] = cursor;
    }
    constexpr size_t kRecord = sizeof(int32_t) + 4 * sizeof(double);
    perIndex.resize(indexes.size() * kRecord);
    for (size_t i = 0; i < indexes.size(); ++i) {
      TSlideInfo t;
      const int32_t repeat = source->GetSlideTiming(indexes[i], t);
      const double values[4] = {t.StartTime, t.EndTime, t.InDuration, t.OutDuration};
      char* at = &perIndex[i * kRecord];
      std::memcpy(at, &repeat, sizeof repeat);
      std::memcpy(at + sizeof repeat, values, sizeof values);
    }
  }
  std::FILE* f = std::fopen(answers.c_str(), "wb");
  if (!f) return false;
  ok = WriteAll(f, head, source ? 2 : 1) && (!source || WriteAll(f, &length, 1)) &&
       WriteAll(f, perTime.data(), perTime.size()) && WriteAll(f, perIndex.data(), perIndex.size());
  return std::fclose(f) == 0 && ok;
}

int AnswerQueries(const std::string& manifest) {
  std::FILE* f = std::fopen(manifest.c_str(), "r");
  if (!f) {
    std::fprintf(stderr, "show-dump: cannot read %s\n", manifest.c_str());
    return 2;
  }
  int status = 0;
  char line[8192];
  while (std::fgets(line, sizeof line, f)) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) continue;
    const size_t a = text.find('\t');
    const size_t b = a == std::string::npos ? a : text.find('\t', a + 1);
    if (b == std::string::npos ||
        !AnswerShow(text.substr(0, a), text.substr(a + 1, b - a - 1), text.substr(b + 1))) {
      std::fprintf(stderr, "show-dump: bad question line: %s\n", text.c_str());
      status = 2;
    }
  }
  std::fclose(f);
  return status;
}

int ExtractEntry(TVekUnpack* unpack, const std::string& name) {
  TRef<TStream> entry = unpack->OpenNamedEntry(FromUTF8(name));
  if (!entry) {
    std::fprintf(stderr, "show-dump: no readable entry %s\n", name.c_str());
    return 2;
  }
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    const int32_t n = entry->Read(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n <= 0) break;
    if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) return 2;
  }
  return std::fflush(stdout) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  TArgs args;
  if (!ParseArgs(argc, argv, args)) return Usage();
  try {
    // The player's start-up services: the show is read as the player reads
    // it.
    InstallShowServices();
    if (args.mode.empty()) return DumpTrees(args);
    if (args.mode == "--timeline") return DumpTimeline(args);
    if (args.mode == "--queries") return AnswerQueries(args.name);
    TRef<TVekUnpack> unpack = OpenShow(args);
    if (!unpack) return 2;
    if (args.mode == "--entries") return DumpEntries(unpack.Get());
    return ExtractEntry(unpack.Get(), args.name);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "show-dump: %s\n", e.what());
    return 2;
  }
}
