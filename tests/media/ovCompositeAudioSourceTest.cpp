#include "media/ovCompositeAudioSource.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "media/AudioTestTools.h"
#include "media/ovCompositeClasses.h"

namespace in_ovCompositeAudioSourceTest {

using namespace testing_audio;
using testing_imaging::HaveProgram;
using testing_imaging::ReadFileBytes;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;

namespace {

// Descriptions written through the document classes, as the show reader does.
struct TItemSpec {
  String file;
  int32_t timeLine, beginTime, duration;
  std::vector<std::vector<TVolumeItem>> fades;
};

String Describe(int32_t duration, const std::vector<TItemSpec>& items) {
  TRef<TCompositeParams> p = MakeRef<TCompositeParams>();
  p->Duration = duration;
  for (const TItemSpec& s : items) {
    TCompositeItem* item = p->AddItem(s.file, s.timeLine);
    item->BeginTime = s.beginTime;
    item->Duration = s.duration;
    for (const auto& points : s.fades) {
      TVolumeParams* fade = item->AddFade();
      for (const TVolumeItem& v : points) fade->AddPoint(v.Time, v.Volume);
    }
  }
  return p->SaveToText();
}

// Item files as constant or generated 44.1 kHz stereo sources, opened by name;
// records what was opened at which start.
struct TFakeFiles {
  std::map<String, std::vector<int16_t>> files;
  std::vector<std::pair<String, double>> opened;

  TCompositeAudioSource::TCreateSourceFunc Opener() {
    return [this](const String& name, double startMs) -> TRef<TAudioSource> {
      opened.emplace_back(name, startMs);
      auto it = files.find(name);
      if (it == files.end()) return nullptr;
      TRef<TAudioSource> s = MakeRef<TTestPcmSource>(it->second, 2, 44100, 5000);
      // Skip to the start as a decoder would.
      const int64_t skip = std::min<int64_t>(s->BytesOf(startMs), static_cast<int64_t>(it->second.size()) * 2);
      std::vector<uint8_t> sink(static_cast<size_t>(std::max<int64_t>(skip, 0)));
      if (!sink.empty()) ReadAll(s.Get(), static_cast<int32_t>(sink.size()), sink.size());
      s->Position = s->BytesOf(startMs);
      return s;
    };
  }
  static std::vector<int16_t> Constant(size_t frames, int16_t value) { return std::vector<int16_t>(frames * 2, value); }
};

std::vector<int16_t> Render(TAudioSource* src, double ms) {
  const int64_t bytes = src->BytesOf(ms);
  Bytes out = ReadAll(src, 9999, static_cast<size_t>(bytes));
  out.resize(static_cast<size_t>(bytes));
  return AsSamples(out);
}

}  // namespace

TEST(CompositeText, RoundTripKeepsItemsFadesAndDuration) {
  TRef<TCompositeParams> p = MakeRef<TCompositeParams>();
  p->Duration = 90000;
  TCompositeItem* a = p->AddItem(u"LoadFromDisk:C:\\music\\a b.mp3", 0);
  a->BeginTime = 1500;
  a->Duration = 60000;
  TVolumeParams* f = a->AddFade();
  f->AddPoint(0, 0);
  f->AddPoint(2000, 1000);
  TVolumeParams* dropped = a->AddFade();
  dropped->AddPoint(5, 5);
  dropped->Removed = true;
  TCompositeItem* b = p->AddItem(u"ünïcode\\x.wav", 45000);
  b->Duration = 30000;
  p->AddMainVolumeFade()->AddPoint(100, 700);
  const String text = p->SaveToText();
  ASSERT_TRUE(IsCompositeDescription(text));
  EXPECT_EQ(text.find(u'\n'), String::npos);  // one line: it stands where a file name goes

  TRef<TCompositeParams> q = MakeRef<TCompositeParams>();
  ASSERT_TRUE(q->LoadFromText(text));
  EXPECT_EQ(q->Duration, 90000);
  ASSERT_EQ(q->Count(), 2);
  EXPECT_EQ(q->GetItem(0)->FileName, a->FileName);
  EXPECT_EQ(q->GetItem(0)->BeginTime, 1500);
  EXPECT_EQ(q->GetItem(0)->Duration, 60000);
  ASSERT_EQ(q->GetItem(0)->Fades->Count(), 1);
  ASSERT_EQ(q->GetItem(0)->Fades->GetFade(0)->Count(), 2);
  EXPECT_EQ(q->GetItem(0)->Fades->GetFade(0)->Points[1].Time, 2000);
  EXPECT_EQ(q->GetItem(0)->Fades->GetFade(0)->Points[1].Volume, 1000);
  EXPECT_EQ(q->GetItem(1)->FileName, b->FileName);
  EXPECT_EQ(q->GetItem(1)->TimeLine, 45000);
  EXPECT_EQ(q->GetItem(1)->Fades->Count(), 0);
  ASSERT_TRUE(q->MainVolume);
  ASSERT_EQ(q->MainVolume->Count(), 1);
  EXPECT_EQ(q->MainVolume->GetFade(0)->Points[0].Volume, 700);
  EXPECT_EQ(q->SaveToText(), text);
}

TEST(CompositeText, ConcatenatedDescriptionsPlayInTurn) {
  const String one = Describe(60000, {{u"a.wav", 0, 0, 60000, {}}});
  const String two = Describe(60000, {{u"b.wav", 0, 250, 60000, {{{0, 500}}}}});
  TRef<TCompositeParams> p = MakeRef<TCompositeParams>();
  ASSERT_TRUE(p->LoadFromText(one + two));
  EXPECT_EQ(p->Duration, 120000);
  ASSERT_EQ(p->Count(), 2);
  EXPECT_EQ(p->GetItem(1)->FileName, u"b.wav");
  EXPECT_EQ(p->GetItem(1)->TimeLine, 60000);
  EXPECT_EQ(p->GetItem(1)->BeginTime, 250);
  EXPECT_EQ(p->GetItem(1)->Fades->GetFade(0)->Points[0].Volume, 500);
}

// Documents edited by hand: where the point and item lists end.
TEST(CompositeText, ListsEndWhereTheDocumentSaysSo) {
  auto load = [](const std::string& doc, TRef<TCompositeParams>& p) {
    p = MakeRef<TCompositeParams>();
    return p->LoadFromText(String(kCompositeSignature) + FromUTF8(doc));
  };
  TRef<TCompositeParams> p;
  // Point 1 lacks its volume: the fade has one point.
  ASSERT_TRUE(load("[Main]\nDuration=5000\n[0]\nFileName=a.wav\nFadeCount=1\n[Vol_0_0_0]\n0=0\n1=1000\n"
                   "[Vol_0_0_1]\n0=100\n[Vol_0_0_2]\n0=200\n1=5\n",
                   p));
  EXPECT_EQ(p->GetItem(0)->Fades->GetFade(0)->Count(), 1);
  // A fade count out of range ends the item list at that item.
  ASSERT_TRUE(load("[Main]\nDuration=5000\n[0]\nFileName=a.wav\n[1]\nFileName=b.wav\nFadeCount=1000001\n"
                   "[2]\nFileName=c.wav\n",
                   p));
  EXPECT_EQ(p->Count(), 1);
  EXPECT_FALSE(load("[Main]\nDuration=5000\n[0]\nFileName=a.wav\nFadeCount=-1\n", p));
  // A missing file name ends the list too.
  ASSERT_TRUE(load("[Main]\nDuration=5000\n[0]\nFileName=a.wav\n[1]\nTimeLine=5\n[2]\nFileName=c.wav\n", p));
  EXPECT_EQ(p->Count(), 1);
}

// A fade count is an upper bound: only the fades whose points the document
// holds are made, so a count of a million costs nothing when they are absent.
TEST(CompositeText, FadeCountsMakeOnlyTheFadesPresent) {
  struct Case {
    const char* name;
    std::string doc;
    std::vector<std::vector<int32_t>> fadeVolumes;  // per item, the first volume of each fade
    std::vector<int32_t> mainVolumes;
  };
  const Case cases[] = {
      {"a million counted, none present", "[0]\nFileName=a\nFadeCount=1000000\n[1]\nFileName=b\nFadeCount=1000000\n",
       {{}, {}}, {}},
      {"a million counted, the last present",
       "[0]\nFileName=a\nFadeCount=1000000\n[Vol_0_999999_0]\n0=0\n1=7\n", {{7}}, {}},
      {"fades past the count are not read",
       "[0]\nFileName=a\nFadeCount=2\n[Vol_0_0_0]\n0=0\n1=1\n[Vol_0_5_0]\n0=0\n1=2\n", {{1}}, {}},
      {"a fade without points is dropped, later ones kept",
       "[0]\nFileName=a\nFadeCount=3\n[Vol_0_0_0]\n0=0\n1=-1\n[Vol_0_2_0]\n0=0\n1=3\n", {{3}}, {}},
      {"names in other letter case, in any order",
       "[0]\nFileName=a\nFadeCount=3\n[vol_0_2_0]\n0=0\n1=3\n[VOL_0_1_0]\n0=0\n1=2\n", {{2, 3}}, {}},
      {"numbers not written as the writer does are no fades",
       "[0]\nFileName=a\nFadeCount=20\n[Vol_0_01_0]\n1=1\n[Vol_0_+1_0]\n1=1\n[Vol_0__0]\n1=1\n", {{}}, {}},
      {"main volume counted a million",
       "[0]\nFileName=a\n[MainVolume]\nFadeCount=1000000\n[Vol_MainVolume_3_0]\n0=0\n1=9\n", {{}}, {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRef<TCompositeParams> p = MakeRef<TCompositeParams>();
    ASSERT_TRUE(p->LoadFromText(String(kCompositeSignature) + FromUTF8("[Main]\nDuration=5000\n" + c.doc)));
    ASSERT_EQ(p->Count(), static_cast<int32_t>(c.fadeVolumes.size()));
    for (int32_t i = 0; i < p->Count(); ++i) {
      std::vector<int32_t> got;
      for (int32_t k = 0; k < p->GetItem(i)->Fades->Count(); ++k)
        got.push_back(p->GetItem(i)->Fades->GetFade(k)->Points.at(0).Volume);
      EXPECT_EQ(got, c.fadeVolumes[static_cast<size_t>(i)]) << "item " << i;
    }
    std::vector<int32_t> main;
    for (int32_t k = 0; p->MainVolume && k < p->MainVolume->Count(); ++k)
      main.push_back(p->MainVolume->GetFade(k)->Points.at(0).Volume);
    EXPECT_EQ(main, c.mainVolumes);
  }
}

TEST(CompositeText, VolumeTextBecomesOneFade) {
  struct Case {
    const char16_t* text;
    int32_t offset, duration;
    std::vector<std::pair<int32_t, int32_t>> points;
  };
  const Case cases[] = {
      {u"0:65536,44100:32768", 0, 2000, {{0, 1000}, {1000, 500}}},
      // Equal times are pushed one ms apart; entries without ":" are skipped.
      {u"0:65536,junk,0:0,10:65536", 0, 2000, {{0, 1000}, {1, 0}, {2, 1000}}},
      // The point at or past the duration is interpolated onto it; later ones are ignored.
      {u"0:0,88200:65536,132300:0", 0, 1000, {{0, 0}, {1000, 500}}},
      {u"44100:65536,88200:0", 1000, 500, {{0, 1000}, {500, 500}}},
      {u"88200:131072", 0, 1000, {{1000, 2000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.text));
    TRef<TCompositeItem> item = MakeRef<TCompositeItem>();
    item->Duration = c.duration;
    item->SetVolumeText(c.text, c.offset);
    ASSERT_EQ(item->Fades->Count(), 1);
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const TVolumeItem& v : item->Fades->GetFade(0)->Points) got.emplace_back(v.Time, v.Volume);
    EXPECT_EQ(got, c.points);
  }
}

TEST(CompositeMix, OverlapsSaturateAndItemsKeepTheirSpans) {
  TFakeFiles files;
  files.files[u"hi"] = TFakeFiles::Constant(44100, 30000);
  files.files[u"lo"] = TFakeFiles::Constant(44100, -30000);
  files.files[u"short"] = TFakeFiles::Constant(4410, 1000);  // 100 ms
  // hi twice over 0..400 ms, lo twice over 200..600 ms; short at 650 ms asks
  // for 300 ms but its file ends after 100 ms (no fade-out).
  const String text = Describe(1000, {{u"hi", 0, 0, 400, {}},
                                      {u"hi", 0, 0, 400, {}},
                                      {u"lo", 200, 0, 400, {}},
                                      {u"lo", 200, 0, 400, {}},
                                      {u"short", 650, 0, 300, {}}});
  TRef<TAudioSource> mix = CreateCompositeSource(text, 0, 44100, files.Opener());
  ASSERT_TRUE(mix);
  EXPECT_TRUE(SameAudioFormat(mix->Format, StereoFormat16(44100)));
  const std::vector<int16_t> s = Render(mix.Get(), 1000);
  auto at = [&](double ms) { return s[static_cast<size_t>(ms * 44.1) * 2]; };
  EXPECT_EQ(at(100), 32767);  // two full-scale samples of one sign saturate
  EXPECT_EQ(at(300), 0);      // 2 × 30000 − 2 × 30000
  // hi's 10 ms fade-out (frames 17199..17640) at frame 17419: gain 221/441.
  EXPECT_NEAR(at(395), 2 * (30000 * 221 / 441) - 60000, 2);
  EXPECT_EQ(at(450), -32768);  // hi is over
  EXPECT_EQ(at(620), 0);
  EXPECT_EQ(at(700), 1000);
  EXPECT_EQ(at(749.9), 1000);  // the short file ends without a fade-out
  EXPECT_EQ(at(750), 0);
  // Reading past the duration gives silence, the source never ends itself.
  Bytes more(4096);
  EXPECT_EQ(mix->Read(more.data(), 4096), 4096);
}

TEST(CompositeMix, StartInsideAnItemOpensItLateWithAFadeIn) {
  TFakeFiles files;
  files.files[u"long.wav"] = TFakeFiles::Constant(44100 * 40, 20000);
  const String text = Describe(60000, {{u"long.wav", 20000, 1000, 30000, {}}, {u"later.wav", 50000, 0, 5000, {}}});
  TRef<TAudioSource> mix = CreateCompositeSource(text, 30000, 44100, files.Opener());
  ASSERT_TRUE(mix);
  EXPECT_EQ(mix->Position, mix->BytesOf(30000));
  const std::vector<int16_t> s = Render(mix.Get(), 20);
  ASSERT_EQ(files.opened.size(), 1u);
  EXPECT_EQ(files.opened[0].first, u"long.wav");
  EXPECT_DOUBLE_EQ(files.opened[0].second, 11000);  // BeginTime + 10 s
  EXPECT_EQ(s[0], 0);
  EXPECT_NEAR(s[220 * 2], 20000 * 220 / 441, 1);
  EXPECT_EQ(s[441 * 2], 20000);
  EXPECT_EQ(s[441 * 2 + 1], 20000);
  // A start at or after the duration, or a description without items: nil.
  EXPECT_FALSE(CreateCompositeSource(text, 60000, 44100, files.Opener()));
  EXPECT_FALSE(CreateCompositeSource(u"not a description", 0, 44100, files.Opener()));
}

// Hostile descriptions: nil or silence, with bounded work (at most
// kMaxOpenItems sources open at once, nesting cut at its limit).
TEST(CompositeMix, HostileDescriptions) {
  TFakeFiles files;
  files.files[u"x"] = TFakeFiles::Constant(44100, 1000);
  // 10,000 items, a third of them at once, written as a document directly.
  std::string many = "[Main]\nDuration=1000\n";
  for (int i = 0; i < 10000; ++i)
    many += std::string("[") + std::to_string(i) + "]\nFileName=x\nTimeLine=" +
            std::to_string(i % 3 == 0 ? 0 : i * 10) + "\nDuration=1000\nFadeCount=1\n[Vol_" + std::to_string(i) +
            "_0_0]\n0=0\n1=1000\n";
  // Twenty items that count a million fades each and hold none.
  std::string millions = "[Main]\nDuration=1000\n";
  for (int i = 0; i < 20; ++i)
    millions += "[" + std::to_string(i) + "]\nFileName=x\nTimeLine=" + std::to_string(i * 1000) +
                "\nDuration=1000\nFadeCount=1000000\n";
  String deep = u"x";
  for (int i = 0; i < 17; ++i) deep = Describe(1000, {{deep, 0, 0, 1000, {}}});
  String shallow = u"x";
  for (int i = 0; i < 10; ++i) shallow = Describe(1000, {{shallow, 0, 0, 1000, {}}});
  struct Case {
    const char* name;
    String text;
    int16_t expected;  // the value at 250 ms, -1 for nil
  };
  const Case cases[] = {
      {"only the signature", String(kCompositeSignature), -1},
      {"duration 0", Describe(0, {{u"x", 0, 0, 1000, {}}}), -1},
      {"no items", Describe(1000, {}), -1},
      {"negative times", Describe(1000, {{u"x", -500, -300, 1000, {{{-50, 1000}}}}, {u"x", 0, 0, -5, {}}}), 1000},
      {"missing file", Describe(1000, {{u"nowhere", 0, 0, 1000, {}}}), 0},
      {"10,000 items", String(kCompositeSignature) + FromUTF8(many), 32767},
      {"nested 10 deep", shallow, 1000},
      {"nested 17 deep", deep, 0},
      {"a million fades counted on every item",
       String(kCompositeSignature) + FromUTF8(millions), 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::function<TRef<TAudioSource>(const String&, double)> opener;
    opener = [&](const String& name, double ms) -> TRef<TAudioSource> {
      if (IsCompositeDescription(name)) return CreateCompositeSource(name, ms, 44100, opener);
      return files.Opener()(name, ms);
    };
    TRef<TAudioSource> mix = CreateCompositeSource(c.text, 0, 44100, opener);
    if (c.expected < 0) {
      EXPECT_FALSE(mix);
      continue;
    }
    ASSERT_TRUE(mix);
    const std::vector<int16_t> s = Render(mix.Get(), 1000);
    EXPECT_EQ(s[11025 * 2], c.expected);  // at 250 ms
  }
}

// Three overlapping items with offsets into their files and fades against a
// sox render of the same timeline (trim, fade t, vol, pad, then -m): within
// 2 LSB for every item sounding at that moment.
TEST(CompositeMixOracle, MatchesSoxRender) {
  if (!HaveProgram("sox")) GTEST_SKIP() << "sox missing";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string a = dir.File("a.wav"), b = dir.File("b.wav"), c = dir.File("c.wav");
  ASSERT_TRUE(RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", a, "synth", "3", "sine", "300", "sine",
                          "310", "vol", "0.45"}));
  ASSERT_TRUE(RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", b, "synth", "4", "sine", "500", "vol",
                          "0.4"}));
  ASSERT_TRUE(
      RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", c, "synth", "2", "square", "700", "vol", "0.3"}));
  // 0: a from 0 for 2 s, its own fade in and out of 0.5 s (and the mixer's
  //    10 ms fade-out, since the file goes on);
  // 1: b from 0.5 s into the file for 2.5 s at 1 s, at volume 0.6 (10 ms
  //    fades both ends);
  // 2: c from 1 s into the file at 1.5 s, asking 3 s but the file has 1 s
  //    left (10 ms fade-in, no fade-out), its own fade-out over its last 0.5 s.
  std::map<String, std::string> byName = {{u"a", a}, {u"b", b}, {u"c", c}};
  const String text =
      Describe(5000, {{u"a", 0, 0, 2000, {{{0, 0}, {500, 1000}, {1500, 1000}, {2000, 0}}}},
                      {u"b", 1000, 500, 2500, {{{0, 600}}}},
                      {u"c", 1500, 1000, 3000, {{{0, 1000}, {500, 1000}, {1000, 0}}}}});
  TRef<TAudioSource> mix = CreateCompositeSource(text, 0, 44100, [&](const String& name, double ms) {
    TRef<TStream> s = MemoryStreamOf(ReadFileBytes(byName.at(name)));
    return CreateAudioSourceFromStream(s.Get(), name + u".wav", ms);
  });
  ASSERT_TRUE(mix);
  const std::vector<int16_t> got = Render(mix.Get(), 5000);

  const std::string i0 = dir.File("i0.wav"), i1 = dir.File("i1.wav"), i2 = dir.File("i2.wav"), out = dir.File("m.wav");
  ASSERT_TRUE(RunProgram({"sox", "-D", a, i0, "trim", "0", "2", "fade", "t", "0.5", "2", "0.5", "fade", "t", "0", "2",
                          "0.01"}));
  ASSERT_TRUE(RunProgram({"sox", "-D", b, i1, "trim", "0.5", "2.5", "fade", "t", "0.01", "2.5", "0.01", "vol", "0.6",
                          "pad", "1"}));
  ASSERT_TRUE(RunProgram({"sox", "-D", c, i2, "trim", "1", "fade", "t", "0.01", "fade", "t", "0", "1", "0.5", "pad",
                          "1.5"}));
  ASSERT_TRUE(RunProgram({"sox", "-D", "-m", "-v", "1", i0, "-v", "1", i1, "-v", "1", i2, "-t", "raw", out}));
  std::vector<int16_t> expected = AsSamples(ReadFileBytes(out));
  ASSERT_EQ(expected.size(), 44100u * 7);  // the last item ends at 3.5 s
  expected.resize(got.size(), 0);
  int worstExcess = 0;
  size_t where = 0;
  for (size_t k = 0; k < got.size(); ++k) {
    const double t = static_cast<double>(k / 2) / 44.1;
    const int sounding = (t < 2000) + (t >= 1000 && t < 3500) + (t >= 1500 && t < 2500);
    const int excess = std::abs(got[k] - expected[k]) - 2 * std::max(sounding, 1);
    if (excess > worstExcess) worstExcess = excess, where = k;
  }
  EXPECT_EQ(worstExcess, 0) << "at frame " << where / 2 << ": " << got[where] << " against " << expected[where];
}

}  // namespace in_ovCompositeAudioSourceTest
