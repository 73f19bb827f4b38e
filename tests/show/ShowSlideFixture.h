// Slides of small show documents for the object-kind tests: a slide host
// over show files held in memory, pictures answered from bitmaps the test
// makes, the document text helpers, and a producer of a document's slides
// and custom transitions.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "foundation/ovIni.h"
#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "show/ColorGradeGenerator.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekSlide.h"
#include "show/ovVekSlideHost.h"
#include "show/ovVekSlideProducer.h"

namespace show_slide_testing {

// Show files held in memory.
class TMemSource : public TFileSource {
 public:
  std::map<String, std::string> Files;
  // Looks the name up exactly and answers null when it is not there. Each call fills a new stream,
  // so readers do not disturb each other's position; it is rewound because writing leaves it at
  // the end. An empty file gives an empty stream, not null.
  TRef<TStream> OpenStream(const String& name) override {
    auto it = Files.find(name);
    if (it == Files.end()) return nullptr;
    auto s = MakeRef<TMemoryStream>();
    if (!it->second.empty()) s->Write(it->second.data(), static_cast<int32_t>(it->second.size()));
    s->SetPosition(0);
    return s;
  }
};

inline TRef<TDirectBitmap> Solid(int32_t w, int32_t h, uint32_t argb) {
  auto b = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  FillBitmapRect(*b, {0, 0, w, h}, argb);
  return b;
}

// The object's own keys come before its child blocks. A body or children text that is not empty
// must end in a newline, or the next line or the closing "end" would run into it.
inline std::string Obj(const std::string& name, const std::string& type, const std::string& guid,
                       const std::string& body, const std::string& children = "") {
  return "object " + name + ":" + type + "\nGUID=" + guid + "\n" + body + children + "end\n";
}

inline std::string KeyAt0(const std::string& body) { return "object k:KeyPoint\nTime=0\n" + body + "end\n"; }

inline std::string SlideDoc(const std::string& objects, const std::string& main = "[Main]\nopt_bstyle=1\n") {
  return main + "[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\nobject Container:Root\n" + objects +
         "end\n";
}

// A producer over a show document: its slides at the design size, effect
// slides (a show's custom transitions) at the view size.
class TDocProducer : public TVekSlideProducer {
 public:
  TVekSlideHost* Host = nullptr;  // not owned
  TIniFile* Doc = nullptr;        // not owned
  TSize Design{160, 120}, View{160, 120};
  TFloatPoint Scale{100, 100};
  bool Fill = false;
  int32_t Pass = 0;

  // Only the host and document carry over. Sizes, scale, fill mode and Pass start from their
  // defaults, so the caller has to set them on the sibling.
  TRef<TVekSlideProducer> MakeSiblingProducer() override {
    auto p = MakeRef<TDocProducer>();
    p->Host = Host;
    p->Doc = Doc;
    return p;
  }
  void SetDesignSize(int32_t w, int32_t h) override { Design = {w, h}; }
  void SetViewSize(TSize size, float sx, float sy, bool fill) override {
    View = size;
    Scale = {sx, sy};
    Fill = fill;
  }
  TFloatPoint GetScalePercent() override { return Scale; }
  bool IsFillMode() override { return Fill; }

  // The index counts from 0 and the sections from 1: index 1 loads [Slide2].
  TRef<TVekSlide> MakeSlide(int32_t index) {
    auto slide = MakeRef<TVekSlide>(Host, 0, this);
    slide->SetNaturalSize(static_cast<float>(Design.Width), static_cast<float>(Design.Height));
    slide->LoadSlide(TIniList::FindSection(Doc, u"Main"),
                     TIniList::FindSection(Doc, FromASCII("Slide" + std::to_string(index + 1))),
                     TIniList::FindSection(Doc, u"Times"), false, index, 0, 0, false);
    return slide;
  }
  TRef<TVekSlide> MakeCustomEffectSlide(TIniList* node) override {
    if (!node) return nullptr;
    auto slide = MakeRef<TVekSlide>(Host, Pass++, this);
    // The natural size is the view size with the scale taken out, and the scale fields set below
    // bring it back: a view 1920 wide at 150 percent gives 1280, and 1920 * 100 / 1280 is 150
    // again. A scale of zero would divide by zero.
    const float w = View.Width / Scale.X * 100, h = View.Height / Scale.Y * 100;
    slide->SetNaturalSize(w, h);
    slide->Timing.Start = 0;
    // The slide's time line runs from 0 to CustomEffTime, or to 2000 when the section lacks that
    // key.
    slide->Timing.Stop = TIniItem::AsInteger(TIniList::FindItem(node, u"CustomEffTime"), 2000);
    slide->LoadSlide(TIniList::FindSection(Doc, u"Main"), node, TIniList::FindSection(Doc, u"Times"), false, -1, 0, 0,
                     true);
    slide->Props->SetCurrentValue(kFieldScaleX, View.Width * 100 / w);
    slide->Props->SetCurrentValue(kFieldScaleY, View.Height * 100 / h);
    return slide;
  }
};

class TSlideFixture {
 public:
  // The host asks for this through a callback holding the fixture's address, so a later change
  // takes effect, and the fixture must stay where it was built.
  TSize Frame{320, 240};
  TRef<TMemSource> Source = MakeRef<TMemSource>();
  // Built from Source, which therefore has to be declared first.
  TRef<TVekFileAccessor> Accessor = MakeRef<TVekFileAccessor>(Source);
  TRef<TVekSlideHost> Host;
  TRef<TCallbackHandle> Pictures;
  std::map<String, TRef<TDirectBitmap>> Bitmaps;
  std::map<String, int> Asked;
  TRef<TIniFile> File;

  TSlideFixture() {
    // The hook is shared beyond this object, so the old one is kept and the destructor restores
    // it. While the fixture lives, colour management reports itself disabled, and tests can
    // compare plain colour values.
    savedCM_ = ColorManagementDisabledHook();
    ColorManagementDisabledHook() = [] { return true; };
    Host = MakeRef<TVekSlideHost>([this] { return Frame; }, [](StringView) { return nullptr; }, u"", Accessor);
    Pictures = TFileSource::AddImageProvider(Source.Get(), [this](TFileSource*, const String& name) -> TRef<TImage> {
      // Counted before the lookup, so requests for missing pictures count too.
      Asked[name]++;
      auto it = Bitmaps.find(name);
      if (it == Bitmaps.end()) return nullptr;
      return ImageFromBitmap(it->second.Get(), false, name);
    });
  }
  ~TSlideFixture() { ColorManagementDisabledHook() = savedCM_; }

  // Sets the design size but not Frame, which a test has to set itself if the two should agree.
  // The new document replaces the one held in File. The slide gets no producer, so it cannot own a
  // custom transition: TRealSlideFilter::Create throws for such a slide.
  TRef<TVekSlide> Load(const std::string& doc, TSize size = {320, 240}) {
    Host->DesignSize = size;
    File = MakeRef<TIniFile>();
    File->LoadFromText(doc);
    TRef<TVekSlide> slide = MakeRef<TVekSlide>(Host.Get(), 0, nullptr);
    slide->SetNaturalSize(static_cast<float>(size.Width), static_cast<float>(size.Height));
    slide->LoadSlide(TIniList::FindSection(File.Get(), u"Main"), TIniList::FindSection(File.Get(), u"Slide1"),
                     TIniList::FindSection(File.Get(), u"Times"), true, 0, 0, 0, false);
    return slide;
  }

 private:
  std::function<bool()> savedCM_;
};

}  // namespace show_slide_testing
