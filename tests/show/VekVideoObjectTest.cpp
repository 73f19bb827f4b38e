// Video objects over a fake frame source and a fake extractor: video time,
// the keys and their bad values, sharing of extractors by clip and pass,
// placeholders, rectangles, frame hand-out and readiness.
#include "show/VekVideoObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ovException.h"
#include "foundation/ovLog.h"
#include "foundation/ovNumeric.h"
#include "show/ColorGradeGenerator.h"
#include "show/ShowSlideFixture.h"
#include "show/ovVekUtils.h"

namespace in_VekVideoObjectTest {

using namespace show_slide_testing;

// A frame image that holds nothing: the fake extractor only numbers it.
class TFakeImage : public TYUVImage {
 public:
  TFakeImage() : TYUVImage(16, 16) {}
  TRef<TBitmap> LockPlane(int32_t) override { return nullptr; }
  bool UnlockPlane(int32_t, TRef<TBitmap>&) override { return false; }
  void CommitPlanes() override {}
};

// A source described by its file's text: "VID width height fps frames
// aspect rotation [alpha]"; any other content is not a video.
class TFakeSource : public TFrameSource {
 public:
  bool GotoFrame(int32_t) override { return true; }
  bool GetYUVFrame(TYUVImage*) override { return true; }
  bool GetRGBFrame(TBitmap*) override { return true; }
};

TRef<TFrameSource> FakeSourceOf(TStream* stream) {
  std::string text(static_cast<size_t>(stream->GetSize()), '\0');
  stream->SetPosition(0);
  if (!text.empty()) stream->Read(text.data(), static_cast<int32_t>(text.size()));
  std::istringstream in(text);
  std::string tag;
  TVideoParams p;
  int aspect = 0, alpha = 0;
  if (!(in >> tag >> p.Width >> p.Height >> p.FrameRate >> p.FrameCount >> aspect >> p.Rotation) || tag != "VID")
    return nullptr;
  in >> alpha;
  p.Aspect = static_cast<uint8_t>(aspect);
  p.HasAlpha = alpha != 0;
  p.CodecClass = u"H264";
  auto s = MakeRef<TFakeSource>();
  s->Params = p;
  return s;
}

// A store of numbered frames that the test fills by hand; with
// DecodeOnWait a waiting seek stores the wanted frame at once, as a worker
// that keeps up would.
class TFakeExtractor : public TVideoExtractorFace {
 public:
  std::vector<TVideoItem> Items;
  struct TSeek {
    double Time;
    bool Wait;
  };
  std::vector<TSeek> Seeks;
  bool DecodeOnWait = true;
  int32_t WantedFrame = -2;
  bool Cleared = false;

  void ClearFrames() override {
    Cleared = true;
    Items.clear();
  }
  void PutFrame(TYUVImage* frame) override {
    TVideoItem item;
    item.Frame = TRef<TYUVImage>(frame);
    Items.push_back(item);
  }
  void StoreFrame(TVideoItem& item) override {
    if (!item.Frame) return;
    Items.push_back(item);
    item = TVideoItem{};
  }
  int32_t FrameAtTime(double time) override {
    int32_t f = RoundHalfEven32(time * Params.FrameRate * 0.001);
    if (f < 0) f = 0;
    if (f >= Params.FrameCount) f = Params.FrameCount - 1;
    return f;
  }
  void FrameTimeRange(int32_t index, double& start, double& finish) override {
    start = (index - 0.5) * 1000 / Params.FrameRate;
    finish = (index + 0.5) * 1000 / Params.FrameRate;
  }
  void Seek(double time, bool wait) override {
    Seeks.push_back({time, wait});
    const int32_t f = FrameAtTime(time);
    WantedFrame = f;
    if (wait && DecodeOnWait && !Items.empty() && !Holds(f)) Items.front().FrameNumber = f;
  }
  bool TakeNearestFrame(TVideoItem& item, double time, double) override {
    item = TVideoItem{};
    if (Items.empty()) return false;
    const int32_t f = FrameAtTime(time);
    size_t best = 0;
    auto distance = [&](size_t i) { return std::abs(static_cast<int64_t>(f) - Items[i].FrameNumber); };
    for (size_t i = 1; i < Items.size(); ++i)
      if (distance(i) < distance(best)) best = i;
    item = Items[best];
    Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(best));
    item.ShownFrame = f;
    return item.FrameNumber == f;
  }
  int32_t FrameOfItem(int32_t index) override {
    return index >= 0 && index < FrameCount() ? Items[static_cast<size_t>(index)].FrameNumber : kVideoItemEmpty;
  }
  int32_t FrameCount() override { return static_cast<int32_t>(Items.size()); }

  bool Holds(int32_t f) const {
    for (const TVideoItem& i : Items)
      if (i.FrameNumber == f) return true;
    return false;
  }
  // Stores frame images holding the given numbers.
  void Fill(std::initializer_list<int32_t> frames) {
    Items.clear();
    for (int32_t f : frames) {
      TVideoItem item;
      item.Frame = MakeRef<TFakeImage>();
      item.FrameNumber = f;
      Items.push_back(item);
    }
  }
};

std::vector<String> LogLines;
void CollectLog(StringView text) { LogLines.emplace_back(text); }

// The fakes installed in the process-wide hooks for one test.
class VideoTest : public ::testing::Test {
 protected:
  TSlideFixture F;
  std::vector<TRef<TFakeExtractor>> Made;

  void SetUp() override {
    savedSource_ = VideoSourceFactory();
    savedFilter_ = VideoSourceFilter();
    savedExtractor_ = VideoExtractorFactory();
    savedLog_ = LogWriteHookVar;
    LogLines.clear();
    LogWriteHookVar = CollectLog;
    VideoSourceFilter() = nullptr;
    VideoSourceFactory() = [](TStream* stream, bool, const String&, bool, bool) { return FakeSourceOf(stream); };
    VideoExtractorFactory() = [this](TRef<TFrameSource> source, bool) -> TRef<TVideoExtractorFace> {
      auto x = MakeRef<TFakeExtractor>();
      x->Params = source->Params;
      Made.push_back(x);
      return x;
    };
    F.Host->Section = [this](StringView name) { return F.File ? TIniList::FindSection(F.File.Get(), name) : nullptr; };
    F.Host->DecodeSwitches = {true, true};
    F.Source->Files[u"clip.mp4"] = "VID 320 240 25 250 0 0";        // 10 s
    F.Source->Files[u"wide.mp4"] = "VID 1440 1080 25 250 2 0";
    F.Source->Files[u"turned.mp4"] = "VID 320 240 25 250 0 90";
    F.Source->Files[u"slanted.mp4"] = "VID 320 240 25 250 0 45";
    F.Source->Files[u"noise.mp4"] = "random bytes";
  }
  void TearDown() override {
    VideoSourceFactory() = savedSource_;
    VideoSourceFilter() = savedFilter_;
    VideoExtractorFactory() = savedExtractor_;
    LogWriteHookVar = savedLog_;
  }

  // A document with one slide per entry of slides (objects of its root).
  void LoadDoc(const std::vector<std::string>& slides, const std::string& tracks = "",
               const std::string& times = "") {
    std::string doc = "[Main]\nopt_bstyle=1\n[Times]\nopt_slidescount=" + std::to_string(slides.size()) +
                      "\nopt_synchpos1=10000\n" + times;
    if (!tracks.empty()) doc += "[Tracks]\n" + tracks;
    for (size_t i = 0; i < slides.size(); ++i)
      doc += "[Slide" + std::to_string(i + 1) + "]\nobject Container:Root\n" + slides[i] + "end\n";
    F.File = MakeRef<TIniFile>();
    F.File->LoadFromText(doc);
    F.Host->DesignSize = {320, 240};
  }

  TRef<TVekSlide> MakeSlide(int32_t index, int32_t pass, double start = 0) {
    auto slide = MakeRef<TVekSlide>(F.Host.Get(), pass, nullptr);
    slide->SetNaturalSize(320, 240);
    slide->Timing.Start = start;
    slide->Timing.Stop = start + 10000;
    slide->LoadSlide(TIniList::FindSection(F.File.Get(), u"Main"),
                     TIniList::FindSection(F.File.Get(), FromASCII("Slide" + std::to_string(index + 1))),
                     TIniList::FindSection(F.File.Get(), u"Times"), true, index, 0, 0, false);
    return slide;
  }

  // The one-slide document of a video with these keys, loaded.
  TRef<TVekSlide> LoadVideo(const std::string& keys, const std::string& tracks = "") {
    LoadDoc({Obj("v", "Video", "{V1}", keys, KeyAt0(""))}, tracks);
    return MakeSlide(0, 0);
  }

  static std::vector<TVekVideo*> Videos(TVekObject* root) {
    std::vector<TVekVideo*> out;
    std::function<void(TVekObject*)> walk = [&](TVekObject* o) {
      if (auto* v = dynamic_cast<TVekVideo*>(o)) out.push_back(v);
      for (const TRef<TVekObject>& c : o->Children) walk(c.Get());
    };
    walk(root);
    return out;
  }
  static TVekVideo* Video(TVekObject* root) {
    std::vector<TVekVideo*> v = Videos(root);
    return v.empty() ? nullptr : v.front();
  }

 private:
  TVideoSourceFactoryFunc savedSource_;
  TVideoSourceFilterFunc savedFilter_;
  TVideoExtractorFactory savedExtractor_;
  TLogWriteFunc savedLog_ = nullptr;
};

// ---- Timing

TEST_F(VideoTest, VideoTimeFollowsStartSpeedAndHoldsTheLastFrame) {
  TRef<TVekSlide> slide = LoadVideo("FileName=clip.mp4\nStartVOVTime=2000\nFPSMultiplier=2\nStartVideoTime=1000\n"
                                    "Duration=4000\n");
  TVekVideo* v = Video(slide.Get());
  ASSERT_TRUE(v);
  struct Case {
    double t, video;
  } cases[] = {
      {0, 1000},    {1999, 1000}, {2000, 1000}, {2500, 2000}, {3000, 3000},
      {4000, 5000}, {4001, 5000}, {10000, 5000},  // past its played part the video holds its last frame
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(v->VideoTime(c.t), c.video) << c.t;
}

TEST_F(VideoTest, FirstFrameUntilTheObjectAppears) {
  TRef<TVekSlide> slide = LoadVideo("FileName=clip.mp4\nStartVOVTime=1000\nDuration=5000\nDeltaTime1=3000\n");
  TVekVideo* v = Video(slide.Get());
  ASSERT_TRUE(v);
  EXPECT_DOUBLE_EQ(v->VideoTime(2000), 0);
  EXPECT_DOUBLE_EQ(v->VideoTime(2999), 0);
  EXPECT_DOUBLE_EQ(v->VideoTime(3000), 2000);
  EXPECT_DOUBLE_EQ(v->VideoTime(4000), 3000);
}

TEST(VideoStartKey, NewNameFirstThenTheOldOne) {
  struct Case {
    std::string keys;
    double start;
  } cases[] = {
      {"StartVEKTime=500\nStartVOVTime=900\n", 500},
      {"StartVOVTime=900\n", 900},
      {"StartVEKTime=250.5\n", 250.5},
      {"startvektime=42\n", 42},  // keys ignore letter case
      {"", -1},
      {"StartVEKTime=x\nStartVOVTime=900\n", -1},  // a bad new key is not passed over
  };
  for (const Case& c : cases) {
    TRef<TIniFile> doc = MakeRef<TIniFile>();
    doc->LoadFromText("[S]\nobject v:Video\n" + c.keys + "end\n");
    const TIniList* node = TIniList::FirstObject(TIniList::FindSection(doc.Get(), u"S"));
    ASSERT_TRUE(node);
    EXPECT_EQ(ReadVideoStartTime(node, -1), c.start) << c.keys;
  }
}

TEST_F(VideoTest, ObjectReadsTheStartUnderEitherName) {
  TRef<TVekSlide> a = LoadVideo("FileName=clip.mp4\nStartVEKTime=700\nStartVOVTime=100\nDuration=1000\n");
  EXPECT_DOUBLE_EQ(Video(a.Get())->StartVOVTime, 700);
  TRef<TVekSlide> b = LoadVideo("FileName=clip.mp4\nStartVOVTime=300\nDuration=1000\n");
  EXPECT_DOUBLE_EQ(Video(b.Get())->StartVOVTime, 300);
}

// ---- Keys and bad values

TEST_F(VideoTest, BadValuesGiveDefaults) {
  struct Case {
    std::string keys;
    double multiplier, startVideo, duration, startVOV;
    uint8_t deinterlace;
  } cases[] = {
      {"FPSMultiplier=0\n", 1, 0, 4000, 0, 0},
      {"FPSMultiplier=-1\n", 1, 0, 4000, 0, 0},
      {"FPSMultiplier=NaN\n", 1, 0, 4000, 0, 0},
      {"FPSMultiplier=1e400\n", 1, 0, 4000, 0, 0},
      {"FPSMultiplier=0.5\n", 0.5, 0, 4000, 0, 0},
      {"StartVideoTime=-5\n", 1, 0, 4000, 0, 0},
      {"StartVideoTime=20000\n", 1, 0, 4000, 0, 0},  // beyond the file's 10 s
      {"StartVideoTime=9000\n", 1, 9000, 4000, 0, 0},
      {"Duration=1e300\n", 1, 0, 10000, 0, 0},       // beyond the file: its length
      {"Duration=-3\n", 1, 0, 10000, 0, 0},
      {"Duration=NaN\n", 1, 0, 0, 0, 0},
      {"StartVOVTime=NaN\n", 1, 0, 4000, 0, 0},
      {"DeinterlaceType=x\n", 1, 0, 4000, 0, deinterlaceAuto},
      {"DeinterlaceType=bobodd\n", 1, 0, 4000, 0, deinterlaceBobOdd},
      {"DeinterlaceType=Wave\n", 1, 0, 4000, 0, deinterlaceWave},
  };
  for (const Case& c : cases) {
    const bool ownDuration = c.keys.find("Duration=") != std::string::npos;
    TRef<TVekSlide> slide = LoadVideo("FileName=clip.mp4\n" + c.keys + (ownDuration ? "" : "Duration=4000\n"));
    TVekVideo* v = Video(slide.Get());
    ASSERT_TRUE(v) << c.keys;
    EXPECT_DOUBLE_EQ(v->FPSMultiplier, c.multiplier) << c.keys;
    EXPECT_DOUBLE_EQ(v->StartVideoTime, c.startVideo) << c.keys;
    EXPECT_DOUBLE_EQ(v->Duration, c.duration) << c.keys;
    EXPECT_DOUBLE_EQ(v->StartVOVTime, c.startVOV) << c.keys;
    EXPECT_EQ(v->DeinterlaceType, c.deinterlace) << c.keys;
    EXPECT_TRUE(std::isfinite(v->VideoTime(5000))) << c.keys;
  }
}

TEST(VideoChromakey, ThreeNumbersOrNothing) {
  struct Case {
    std::string text;
    bool ok;
    float key[3];
  } cases[] = {
      {"0.5,0.25,0.75", true, {0.5f, 0.25f, 0.75f}},
      {" 1 , 2 ,3 ", true, {1, 2, 3}},
      {"a,b", false, {9, 9, 9}},
      {"1,2", false, {9, 9, 9}},
      {"1,2,3,4", false, {9, 9, 9}},
      {"1,,3", false, {9, 9, 9}},
      {"1,nan,3", false, {9, 9, 9}},
      {"", false, {9, 9, 9}},
  };
  for (const Case& c : cases) {
    float key[3] = {9, 9, 9};
    EXPECT_EQ(ParseChromakey(FromUTF8(c.text), key), c.ok) << c.text;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(key[i], c.key[i]) << c.text;
  }
}

TEST_F(VideoTest, ChromaKeysAndIndexAreRead) {
  TRef<TVekSlide> a = LoadVideo("FileName=clip.mp4\nDuration=100\nChromaEnable=1\nChromakey=a,b\nChromaDelta=0.2\n"
                                "ImageIndex=3\n");
  TVekVideo* v = Video(a.Get());
  EXPECT_TRUE(v->Chroma.ChromaEnable);
  EXPECT_EQ(v->Chroma.Chromakey[0], 0);
  EXPECT_EQ(v->Chroma.Chromakey[1], 0);
  EXPECT_EQ(v->Chroma.Chromakey[2], 0);
  EXPECT_FLOAT_EQ(v->Chroma.ChromaDelta, 0.2f);
  EXPECT_EQ(v->ImageIndex, 3);
}

// ---- Placeholders and readiness without a picture

TEST_F(VideoTest, MissingUndecodableAndUnnamedFiles) {
  struct Case {
    std::string keys;
    uint8_t state;
    bool placeholder;
  } cases[] = {
      {"FileName=gone.mp4\nDuration=4000\n", TExtractorWrapper::loadNotFound, true},
      {"FileName=noise.mp4\nDuration=4000\n", TExtractorWrapper::loadError, true},
      {"Duration=4000\n", TExtractorWrapper::loadOpen, false},
  };
  for (const Case& c : cases) {
    TRef<TVekSlide> slide = LoadVideo(c.keys);
    TVekVideo* v = Video(slide.Get());
    ASSERT_TRUE(v && v->Wrapper) << c.keys;
    EXPECT_EQ(v->Wrapper->LoadState, c.state) << c.keys;
    EXPECT_FALSE(v->Wrapper->IsOpen()) << c.keys;
    EXPECT_EQ(v->Duration, 0) << c.keys;
    EXPECT_EQ(v->GetReadiness(nullptr, 1000), readyFull) << c.keys;
    EXPECT_EQ(v->Placeholder != nullptr, c.placeholder) << c.keys;
    if (v->Placeholder) {
      EXPECT_EQ(v->NaturalSize.X, static_cast<float>(v->Placeholder->Width())) << c.keys;
    }
  }
  EXPECT_TRUE(Made.empty());
}

TEST_F(VideoTest, AbsentDurationIsZeroAndReady) {
  TRef<TVekSlide> slide = LoadVideo("FileName=clip.mp4\n");
  TVekVideo* v = Video(slide.Get());
  ASSERT_TRUE(v->Wrapper->IsOpen());
  EXPECT_EQ(v->Duration, 0);
  EXPECT_EQ(v->GetReadiness(nullptr, 1000), readyFull);
  ASSERT_EQ(Made.size(), 1u);
  EXPECT_TRUE(Made[0]->Seeks.empty());  // nothing to decode, nothing asked
}

// ---- Sharing

TEST_F(VideoTest, ClipsShareOneExtractorPerPass) {
  const std::string tracks = "object c:VideoClip\nClipGUID={C1}\nFileName=clip.mp4\nDuration=8000\nend\n";
  LoadDoc({Obj("a", "Video", "{A}", "ClipGUID={C1}\n", KeyAt0("")) +
               Obj("n", "Video", "{N}", "FileName=clip.mp4\nDuration=1000\n", KeyAt0("")),
           Obj("b", "Video", "{B}", "ClipGUID={C1}\n", KeyAt0("")) +
               Obj("m", "Video", "{M}", "FileName=clip.mp4\nDuration=1000\n", KeyAt0(""))},
          tracks);
  TRef<TVekSlide> s1 = MakeSlide(0, 0), s2 = MakeSlide(1, 0), s3 = MakeSlide(1, 1), s4 = MakeSlide(0, 0);
  std::vector<TVekVideo*> v1 = Videos(s1.Get()), v2 = Videos(s2.Get()), v3 = Videos(s3.Get()), v4 = Videos(s4.Get());
  ASSERT_EQ(v1.size(), 2u);
  ASSERT_EQ(v2.size(), 2u);
  // The clip: one wrapper over slides of a pass, a new one in the next pass.
  EXPECT_EQ(v1[0]->Wrapper.Get(), v2[0]->Wrapper.Get());
  EXPECT_NE(v1[0]->Wrapper.Get(), v3[0]->Wrapper.Get());
  EXPECT_TRUE(v1[0]->Clip);
  EXPECT_EQ(v1[0]->Clip, v2[0]->Clip);
  EXPECT_EQ(v1[0]->Wrapper->Name, u"0:{C1}");
  EXPECT_EQ(v3[0]->Wrapper->Name, u"1:{C1}");
  // Own files never share, but the same object in two instances of its
  // slide in one pass does.
  EXPECT_NE(v1[1]->Wrapper.Get(), v2[1]->Wrapper.Get());
  EXPECT_NE(v1[1]->Wrapper.Get(), v1[0]->Wrapper.Get());
  EXPECT_EQ(v1[1]->Wrapper.Get(), v4[1]->Wrapper.Get());
  EXPECT_EQ(v1[1]->Wrapper->ClipKey, u"{N}");
  // Clip 0:{C1}, 1:{C1}, own 0:{N}, 0:{M}, 1:{M}.
  EXPECT_EQ(Made.size(), 5u);
  {
    std::lock_guard<std::recursive_mutex> lock(F.Host->ExtractorsLock);
    EXPECT_EQ(F.Host->Extractors.size(), 5u);
  }
  int creates = 0;
  for (const String& line : LogLines) creates += line.rfind(u"TExtractorWrapper.Create ", 0) == 0;
  EXPECT_EQ(creates, 5);
  // Released wrappers leave the host's list and are not found again.
  s3 = nullptr;
  EXPECT_FALSE(F.Host->FindExtractor(u"1:{C1}"));
  EXPECT_TRUE(Made[3]->Cleared);
  EXPECT_TRUE(Made[4]->Cleared);
  EXPECT_FALSE(Made[0]->Cleared);
  EXPECT_TRUE(F.Host->FindExtractor(u"0:{C1}"));
  s1 = s2 = s4 = nullptr;
  std::lock_guard<std::recursive_mutex> lock(F.Host->ExtractorsLock);
  EXPECT_TRUE(F.Host->Extractors.empty());
}

TEST_F(VideoTest, ClipTimingAndUnknownClips) {
  const std::string tracks =
      "object c:VideoClip\nClipGUID={C1}\nFileName=clip.mp4\nDuration=1e300\nStartVideoTime=500\nStartVEKTime=250\n"
      "FPSMultiplier=0\nStartSlideIdx=1\nClipCaption=Intro\nend\n";
  LoadDoc({Obj("a", "Video", "{A}", "ClipGUID={C1}\nDuration=77\n", KeyAt0("")),
           Obj("b", "Video", "{B}", "ClipGUID={C1}\n", KeyAt0("")),
           Obj("u", "Video", "{U}", "ClipGUID={nope}\nFileName=clip.mp4\nDuration=3000\n", KeyAt0(""))},
          tracks, "opt_synchpos1=10000\n");
  const std::string before = TIniFile::SaveToText(F.File.Get());
  TRef<TVekSlide> s1 = MakeSlide(0, 0, 0), s2 = MakeSlide(1, 0, 10000), s3 = MakeSlide(2, 0, 20000);
  TVekVideo* a = Video(s1.Get());
  TVekVideo* b = Video(s2.Get());
  TVekVideo* u = Video(s3.Get());
  ASSERT_TRUE(a->Clip && b->Clip);
  EXPECT_DOUBLE_EQ(a->Clip->Duration, 10000);  // checked as the clip's setter checks it
  EXPECT_DOUBLE_EQ(a->Clip->FPSMultiplier, 1);
  EXPECT_DOUBLE_EQ(a->Clip->SyncTime, 10000);
  EXPECT_EQ(a->Clip->ClipCaption, u"Intro");
  EXPECT_DOUBLE_EQ(a->EffDuration(), 10000);
  EXPECT_DOUBLE_EQ(a->Duration, 77);  // the object's own value, not used while bound
  // The clip counts from slide 2 (at 10 s): on slide 2 its start is 250
  // ms in, on slide 1 it is 10 s later.
  EXPECT_DOUBLE_EQ(b->VideoTime(1250), 1500);
  EXPECT_DOUBLE_EQ(a->VideoTime(10250), 500);
  EXPECT_DOUBLE_EQ(a->VideoTime(11250), 1500);
  // An unknown clip is dropped: the object plays its own keys.
  EXPECT_TRUE(u->ClipGUID.empty());
  EXPECT_FALSE(u->Clip);
  EXPECT_DOUBLE_EQ(u->EffDuration(), 3000);
  // Nothing was written into the shared document.
  EXPECT_EQ(TIniFile::SaveToText(F.File.Get()), before);
}

// ---- Rectangles

TEST_F(VideoTest, PixelAspectAndRotationShapeTheBox) {
  struct Case {
    std::string keys;
    double pixelAspect;
    float outerW, outerH;
    int32_t rotation;
  } cases[] = {
      {"FileName=clip.mp4\n", 1, 320, 240, 0},
      {"FileName=wide.mp4\n", 1.7777780 * 1080 / 1440, 1920.0002f, 1080, 0},
      {"FileName=turned.mp4\nAutoRotate=1\n", 1, 240.0f * 240 / 320, 240, 90},
      {"FileName=turned.mp4\n", 1, 320, 240, 0},                 // without AutoRotate the tag is ignored
      {"FileName=slanted.mp4\nAutoRotate=1\n", 1, 320, 240, 0},  // 45 degrees: not a turn
  };
  for (const Case& c : cases) {
    TRef<TVekSlide> slide = LoadVideo(c.keys + "Duration=1000\n");
    TVekVideo* v = Video(slide.Get());
    ASSERT_TRUE(v) << c.keys;
    EXPECT_NEAR(v->PixelAspect, c.pixelAspect, 1e-7) << c.keys;
    EXPECT_NEAR(v->FrameOuterSize.X, c.outerW, 1e-3) << c.keys;
    EXPECT_FLOAT_EQ(v->FrameOuterSize.Y, c.outerH) << c.keys;
    EXPECT_EQ(v->NaturalSize.X, v->FrameOuterSize.X) << c.keys;
    EXPECT_EQ(v->Rotation(), c.rotation) << c.keys;
  }
}

TEST_F(VideoTest, CropTurnsWithTheSource) {
  TRef<TVekSlide> slide =
      LoadVideo("FileName=turned.mp4\nAutoRotate=1\nDuration=1000\nEnableCrop=1\nCropRect=10,20,30,5\n");
  TVekVideo* v = Video(slide.Get());
  const TFloatRect& c = v->Frame.CropRect;
  EXPECT_EQ(c.Left, 20);
  EXPECT_EQ(c.Top, 30);
  EXPECT_EQ(c.Right, 5);
  EXPECT_EQ(c.Bottom, 10);
}

// ---- Frames and readiness

TEST_F(VideoTest, ReadinessAsksForTheFramesItLacks) {
  TRef<TVekSlide> slide = LoadVideo("FileName=clip.mp4\nDuration=10000\n");
  TVekVideo* v = Video(slide.Get());
  ASSERT_EQ(Made.size(), 1u);
  TFakeExtractor* x = Made[0].Get();
  // Slide time 2000 is frame 50 (25 fps); the last frame is 249.
  struct Case {
    std::vector<int32_t> stored;
    double time;
    int32_t ready;
    double seekTo;  // -1: none
  } cases[] = {
      {{50, 51}, 2000, readyFull, -1},
      {{50}, 2000, readyPartly, 2040},  // the middle of frame 51's window
      {{49, 51}, 2000, readyNot, 2000},
      {{}, 2000, readyNot, 2000},
      {{249}, 9990, readyFull, -1},  // the last frame has no next one
  };
  for (const Case& c : cases) {
    x->Items.clear();
    for (int32_t f : c.stored) {
      TVideoItem item;
      item.Frame = MakeRef<TFakeImage>();
      item.FrameNumber = f;
      x->Items.push_back(item);
    }
    x->Seeks.clear();
    EXPECT_EQ(v->GetReadiness(nullptr, c.time), c.ready) << c.time << " " << c.stored.size();
    if (c.seekTo < 0) {
      EXPECT_TRUE(x->Seeks.empty());
    } else {
      ASSERT_EQ(x->Seeks.size(), 1u);
      EXPECT_NEAR(x->Seeks[0].Time, c.seekTo, 1e-9);
      EXPECT_FALSE(x->Seeks[0].Wait);
    }
  }
}

TEST_F(VideoTest, FramesAreSharedPerCycleAndGivenBack) {
  TRef<TVekSlide> slide = LoadVideo("FileName=clip.mp4\nDuration=10000\n");
  TExtractorWrapper* w = Video(slide.Get())->Wrapper.Get();
  TFakeExtractor* x = Made[0].Get();
  x->Fill({40, 41});
  TVideoItem a = w->TakeFrame(1600, kVideoDisplayRate);
  TVideoItem b = w->TakeFrame(1700, kVideoDisplayRate);  // the cycle's frame, whatever the time
  EXPECT_EQ(a.FrameNumber, 40);
  EXPECT_EQ(b.FrameNumber, 40);
  EXPECT_EQ(a.Frame.Get(), b.Frame.Get());
  EXPECT_EQ(w->FrameUsers, 2);
  EXPECT_EQ(x->Items.size(), 1u);
  w->ReleaseFrame();
  EXPECT_EQ(x->Items.size(), 1u);
  w->ReleaseFrame();
  EXPECT_EQ(x->Items.size(), 2u);  // back in the store
  EXPECT_THROW(w->ReleaseFrame(), EAssertionFailed);
}

// Between its frames a video shows the same picture: a time that wants the
// frame drawn last leaves the object valid, the next frame's time does not,
// nor a frame drawn lagging the one wanted. Fields of an interlaced source
// take turns within a frame: every move of the time counts there.
TEST_F(VideoTest, OnlyANewFrameOrFieldMakesTheVideoInvalid) {
  struct Case {
    const char* What;
    std::string Keys;
    double Next;  // ms after 1000 (frame 25 at 25 fps: 980 <= t < 1020)
    bool Invalid;
  };
  const Case cases[] = {
      {"same frame", "", 1010, false},
      {"next frame", "", 1030, true},
      {"same time", "", 1000, false},
      {"bob fields: any move", "DeinterlaceType=BobEven\n", 1010, true},
      {"woven: same frame", "DeinterlaceType=Wave\n", 1010, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Made.clear();
    TRef<TVekSlide> slide = LoadVideo("FileName=clip.mp4\nDuration=10000\n" + c.Keys);
    TVekVideo* v = Video(slide.Get());
    ASSERT_TRUE(v && v->Wrapper && v->Wrapper->IsOpen());
    TFakeExtractor* x = Made.back().Get();
    x->Fill({25, 26});
    slide->SetTimeAndUpdate(1000, true);
    EXPECT_TRUE(v->IsInvalid()) << "never drawn";
    // The draw: the frame of the time taken, the state kept, given back.
    v->HeldFrame = v->Wrapper->TakeFrame(v->CurrentVideoTime(), v->DisplayRate);
    ASSERT_EQ(v->HeldFrame.FrameNumber, 25);
    slide->UpdateState(true);
    v->ReleaseResources();
    EXPECT_FALSE(v->IsInvalid());
    slide->SetTimeAndUpdate(c.Next, true);
    EXPECT_EQ(v->IsInvalid(), c.Invalid) << "at " << c.Next;
  }
  // A frame drawn lagging the one wanted is drawn again.
  Made.clear();
  TRef<TVekSlide> slide = LoadVideo("FileName=clip.mp4\nDuration=10000\n");
  TVekVideo* v = Video(slide.Get());
  Made.back()->Fill({24});
  slide->SetTimeAndUpdate(1000, true);
  v->HeldFrame = v->Wrapper->TakeFrame(v->CurrentVideoTime(), v->DisplayRate);
  ASSERT_EQ(v->HeldFrame.FrameNumber, 24);
  slide->UpdateState(true);
  v->ReleaseResources();
  EXPECT_TRUE(v->IsInvalid());
}

TEST_F(VideoTest, FrameWithoutPictureWaitsThenIsSkipped) {
  TRef<TVekSlide> slide = LoadVideo("FileName=clip.mp4\nDuration=10000\n");
  TExtractorWrapper* w = Video(slide.Get())->Wrapper.Get();
  TFakeExtractor* x = Made[0].Get();
  // Empty images: a waiting seek decodes the frame, then it is handed out.
  x->Fill({kVideoItemEmpty, kVideoItemEmpty});
  TVideoItem a = w->TakeFrame(4000, kVideoDisplayRate);
  ASSERT_TRUE(a.Frame);
  EXPECT_EQ(a.FrameNumber, 100);
  ASSERT_EQ(x->Seeks.size(), 1u);
  EXPECT_TRUE(x->Seeks[0].Wait);
  w->ReleaseFrame();
  // A worker that cannot decode it: no frame this cycle, logged, no holder.
  x->DecodeOnWait = false;
  x->Fill({kVideoItemEmpty, kVideoItemInvalid});
  LogLines.clear();
  TVideoItem b = w->TakeFrame(6000, kVideoDisplayRate);
  EXPECT_FALSE(b.Frame);
  EXPECT_EQ(w->FrameUsers, 0);
  EXPECT_EQ(x->Items.size(), 2u);
  ASSERT_EQ(LogLines.size(), 1u);
  EXPECT_EQ(LogLines[0].rfind(u"Video frame without picture skipped: clip.mp4", 0), 0u);
  // An image whose content was lost is no picture either.
  x->DecodeOnWait = true;
  x->Fill({150});
  x->Items[0].Frame->ContentLost = true;
  x->Seeks.clear();
  TVideoItem c = w->TakeFrame(6000, kVideoDisplayRate);
  EXPECT_EQ(x->Seeks.size(), 1u);
  EXPECT_FALSE(c.Frame);
}

TEST_F(VideoTest, SeekOnceSeeksOnceUnlessForced) {
  TRef<TVekSlide> slide = LoadVideo("FileName=clip.mp4\nDuration=10000\n");
  TExtractorWrapper* w = Video(slide.Get())->Wrapper.Get();
  TFakeExtractor* x = Made[0].Get();
  w->SeekOnce(1000, false);
  w->SeekOnce(2000, false);
  w->SeekOnce(3000, true);
  ASSERT_EQ(x->Seeks.size(), 2u);
  EXPECT_EQ(x->Seeks[0].Time, 1000);
  EXPECT_FALSE(x->Seeks[0].Wait);
  EXPECT_EQ(x->Seeks[1].Time, 3000);
  EXPECT_TRUE(x->Seeks[1].Wait);
}

TEST_F(VideoTest, PrefetchMakesTheImagesOnceAndWaitsForTheFrame) {
  const std::string tracks = "object c:VideoClip\nClipGUID={C1}\nFileName=clip.mp4\nDuration=8000\nend\n";
  LoadDoc({Obj("own", "Video", "{O}", "FileName=clip.mp4\nDuration=4000\nStartVOVTime=1000\n", KeyAt0("")) +
           Obj("clip", "Video", "{P}", "ClipGUID={C1}\n", KeyAt0("")) +
           Obj("none", "Video", "{Z}", "FileName=clip.mp4\n", KeyAt0(""))},
          tracks);
  TRef<TVekSlide> slide = MakeSlide(0, 0);
  std::vector<TVekVideo*> v = Videos(slide.Get());
  ASSERT_EQ(v.size(), 3u);
  ASSERT_EQ(Made.size(), 3u);
  auto drawer = MakeRef<T3DDrawer>(nullptr);  // no device: images without planes
  // Without a clip the clamped time counts, with one the unclamped time.
  for (int pass = 0; pass < 2; ++pass) {
    for (TVekVideo* x : v) x->Prefetch(drawer.Get(), 1500, 12500);
  }
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Made[i]->Items.size(), i == 2 ? 0u : 2u) << i;
  ASSERT_EQ(Made[0]->Seeks.size(), 2u);
  EXPECT_DOUBLE_EQ(Made[0]->Seeks[0].Time, 500);
  EXPECT_TRUE(Made[0]->Seeks[0].Wait);
  ASSERT_EQ(Made[1]->Seeks.size(), 2u);
  EXPECT_DOUBLE_EQ(Made[1]->Seeks[0].Time, 8000);  // past its 8 s: the last frame
  EXPECT_TRUE(Made[1]->Seeks[1].Wait);
  EXPECT_TRUE(Made[2]->Seeks.empty());  // no duration: nothing to show
  // A clip outside its slide's time is ready at once.
  Made[1]->Seeks.clear();
  EXPECT_EQ(v[1]->GetReadiness(drawer.Get(), -5), readyFull);
  EXPECT_EQ(v[1]->GetReadiness(drawer.Get(), 20000), readyFull);
  EXPECT_TRUE(Made[1]->Seeks.empty());
}

// The colour table of a frame's planes is made by the prefetch (the
// loader's worker), so the first draw finds it made; the draws after it
// make none either.
TEST_F(VideoTest, PrefetchMakesTheColourTableBeforeTheFirstDraw) {
  LoadDoc({Obj("own", "Video", "{O}", "FileName=clip.mp4\nDuration=4000\n", KeyAt0(""))});
  TRef<TVekSlide> slide = MakeSlide(0, 0);
  std::vector<TVekVideo*> v = Videos(slide.Get());
  ASSERT_EQ(v.size(), 1u);
  auto drawer = MakeRef<T3DDrawer>(nullptr);
  // Colour management on (the fixture turns it off) and another profile in
  // the table's slot: the prefetch must make the table.
  struct TRestore {
    std::function<bool()> saved = ColorManagementDisabledHook();
    ~TRestore() { ColorManagementDisabledHook() = saved; }
  } restore;
  ColorManagementDisabledHook() = [] { return false; };
  (void)GetColorManagedLUT(false, AdobeRGBColorProfile());
  const uint64_t before = ColorManagedLUTBuilds();
  v[0]->Prefetch(drawer.Get(), 0, 0);
  EXPECT_EQ(ColorManagedLUTBuilds() - before, 1u);
  TSysBitmap* table = v[0]->GetColorLUT();
  ASSERT_NE(table, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v[0]->GetColorLUT(), table);
  TColorGradingParams grading;
  v[0]->GetColorGrading(grading, drawer.Get());
  EXPECT_EQ(ColorManagedLUTBuilds() - before, 1u);
  // A prefetch again (the next pass) finds it too.
  v[0]->Prefetch(drawer.Get(), 0, 0);
  EXPECT_EQ(ColorManagedLUTBuilds() - before, 1u);
}

// ---- Factory and searches

TEST_F(VideoTest, FactoryAndImageSearchesKnowVideos) {
  TRef<TVekSlide> slide = LoadVideo("FileName=wide.mp4\nDuration=1000\nImageIndex=7\n");
  TVekVideo* v = Video(slide.Get());
  ASSERT_TRUE(v);
  String name;
  TSize size{0, 0};
  EXPECT_EQ(FindMainImageHook()(slide.Get(), name, size), v);
  EXPECT_EQ(name, u"wide.mp4");
  EXPECT_EQ(size.Width, 1440);
  EXPECT_EQ(size.Height, 1080);
  name.clear();
  EXPECT_EQ(FindImageByIndexHook()(slide.Get(), 7, name, size), v);
  EXPECT_EQ(FindImageByIndexHook()(slide.Get(), 8, name, size), nullptr);
}

// ---- The host's list

class TProbeWrapper : public TAbstractExtractorWrapper {
 public:
  bool* Gone = nullptr;
  void HostGone() override { *Gone = true; }
};

TEST(VideoExtractorList, FindsLiveWrappersByExactName) {
  auto host = MakeRef<TVekSlideHost>([] { return TSize{1, 1}; }, [](StringView) { return nullptr; });
  bool gone = false;
  auto a = MakeRef<TProbeWrapper>();
  a->Name = u"0:{A}";
  a->Gone = &gone;
  host->AddExtractor(a.Get());
  TRef<TAbstractExtractorWrapper> found = host->FindExtractor(u"0:{A}");
  EXPECT_EQ(found.Get(), a.Get());
  EXPECT_EQ(a->RefCount(), 2);  // the finder holds its own reference
  EXPECT_FALSE(host->FindExtractor(u"0:{a}"));
  EXPECT_FALSE(host->FindExtractor(u"1:{A}"));
  found = nullptr;
  EXPECT_EQ(a->RefCount(), 1);
  host->RemoveExtractor(a.Get());
  EXPECT_FALSE(host->FindExtractor(u"0:{A}"));
  host->AddExtractor(a.Get());
  // The host going first tells the wrappers it still lists.
  host = nullptr;
  EXPECT_TRUE(gone);
}

}  // namespace in_VekVideoObjectTest
