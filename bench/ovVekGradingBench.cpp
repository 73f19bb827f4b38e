// Colour grading of show objects: a 1920 x 1080 slide of 20 pictures
// (384 x 270, drawn 1:1 in a 5 x 4 grid) whose key frames carry a
// two-filter chain each (argument 1: brightness/contrast then levels on
// every other picture, a one-dimensional table, and sepia then invert on
// the others, a volume table; 2: all one-dimensional; 3: all volumes),
// against the same slide without filters (argument 0). Every frame is
// drawn and waited for; the run's length is set by the clock, since llvmpipe
// draws on its own threads and the calling thread's processor time (a tenth
// of the frame) would run a thousand frames. "refills_per_100" counts the
// lookup textures filled over the timed frames of the unchanging slide,
// scaled to 100 frames: the textures are filled once, before timing, and
// never again while the chains stay the same.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/ovIni.h"
#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "platform/d3d11/d3d11.h"
#include "render/DrawManager3D3.h"
#include "show/ColorGradeGenerator.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekSlide.h"
#include "show/ovVekSlideHost.h"
#include "slide-render-show.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080, kPicW = 384, kPicH = 270;

class TNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenStream(const String&) override { return nullptr; }
};

TRef<TImage> Pattern(uint32_t seed) {
  auto b = CreateSysBitmapOfSize({kPicW, kPicH}, DefaultPixelFormat);
  for (int32_t y = 0; y < kPicH; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(b->ScanLine(y));
    for (int32_t x = 0; x < kPicW; ++x)
      row[x] = 0xFF000000u | ((x + seed * 40) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x ^ y) & 0xFF);
  }
  return ImageFromBitmap(b.Get(), false, u"pattern");
}

// kinds: 1 alternating, 2 curves only, 3 volumes only.
std::string Filters(int32_t i, int32_t kinds) {
  if (kinds == 2 || (kinds == 1 && i % 2 == 0))
    return "object BrightContrast:Filter\nbright=10\ncontrast=20\nend\n"
           "object Levels:Filter\nMin=10\nMed=20\nMax=240\nend\n";
  return "object Colorization:Filter\nAmount=80\nColor=155,130,99\nPreset=Sepia\nend\n"
         "object Invert:Filter\nend\n";
}

std::string Document(int32_t kinds) {
  std::string objects;
  for (int32_t i = 0; i < 20; ++i) {
    const int32_t col = i % 5, row = i / 5;
    const int32_t x = -kW / 2 + kPicW / 2 + col * kPicW, y = -kH / 2 + kPicH / 2 + row * kPicH;
    objects += "object P" + std::to_string(i) + ":Image\nGUID={" + std::to_string(i) + "}\nImageName=p" +
               std::to_string(i % 4) + ".png\nPosMode=Absolute\nobject k:KeyPoint\nTime=0\nPosition=" +
               std::to_string(x) + "," + std::to_string(y) + "\nScaleX=25\nScaleY=25\n" +
               (kinds ? Filters(i, kinds) : std::string()) + "end\nend\n";
  }
  return "[Main]\nopt_bstyle=1\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\nobject Container:Root\n" +
         objects + "end\n";
}

struct TBench {
  std::function<bool()> savedCM = ColorManagementDisabledHook();
  TRef<TRendererDevice> device;
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();
  TRef<T3DDrawer> drawer;
  TRef<TNoFiles> source = MakeRef<TNoFiles>();
  TRef<TVekFileAccessor> accessor = MakeRef<TVekFileAccessor>(source);
  TRef<TVekSlideHost> host;
  TRef<TCallbackHandle> pictures;
  TRef<TImage> images[4];
  TRef<TIniFile> file = MakeRef<TIniFile>();
  TRef<TVekSlide> slide;
  TRef<slide_tools::TFrameItem> frame = MakeRef<slide_tools::TFrameItem>();

  explicit TBench(int32_t kinds) {
    ColorManagementDisabledHook() = [] { return true; };
    device = Engine3D()->CreateOffscreenDevice(kW, kH);
    if (device) screen->SetDevice(device.Get());
    screen->MinFrameInterval = 0;
    TViewParams view;
    view.Viewport = {0, 0, kW, kH};
    view.LogicalRect = {0, 0, static_cast<float>(kW), static_cast<float>(kH)};
    view.LogicalSize = {static_cast<float>(kW), static_cast<float>(kH)};
    screen->SetView(view);
    drawer = MakeRef<T3DDrawer>(screen.Get());
    drawer->InitShaders();
    drawer->CurrentView = view;
    drawer->OffscreenMode = true;
    for (uint32_t i = 0; i < 4; ++i) images[i] = Pattern(i);
    pictures = TFileSource::AddImageProvider(source.Get(), [this](TFileSource*, const String& name) -> TRef<TImage> {
      for (int i = 0; i < 4; ++i)
        if (name == u"p" + String(1, static_cast<char16_t>(u'0' + i)) + u".png") return images[i];
      return nullptr;
    });
    host = MakeRef<TVekSlideHost>([] { return TSize{kW, kH}; }, [](StringView) { return nullptr; }, u"", accessor);
    host->DesignSize = {kW, kH};
    file->LoadFromText(Document(kinds));
    slide = MakeRef<TVekSlide>(host.Get(), 0, nullptr);
    slide->SetNaturalSize(kW, kH);
    slide->LoadSlide(TIniList::FindSection(file.Get(), u"Main"), TIniList::FindSection(file.Get(), u"Slide1"),
                     TIniList::FindSection(file.Get(), u"Times"), false, 0, 0, 0, false);
    frame->Slide = slide.Get();
  }
  ~TBench() {
    frame = nullptr;
    slide = nullptr;
    drawer = nullptr;
    screen = nullptr;
    device = nullptr;
    ColorManagementDisabledHook() = savedCM;
  }
  bool Ready() const { return screen->DeviceReady(); }
  void Frame() {
    slide->SetTimeAndUpdate(1000, true);
    drawer->DrawInScene(frame.Get());
    d3d11::WaitIdle();
  }
};

void BM_PicturesSlideFrame(benchmark::State& state) {
  const int32_t kinds = static_cast<int32_t>(state.range(0));
  TBench b(kinds);
  if (!b.Ready()) {
    state.SkipWithError("no off-screen device");
    return;
  }
  b.slide->SetTimeAndUpdate(1000, true);
  b.slide->PrepareResources(b.drawer.Get());
  b.Frame();  // pictures uploaded and lookups filled
  const uint64_t before = ColorGradeTextureFills();
  for (auto _ : state) b.Frame();
  const double refills = static_cast<double>(ColorGradeTextureFills() - before);
  state.counters["refills_per_100"] = benchmark::Counter(refills * 100 / static_cast<double>(state.iterations()));
  static const char* const labels[] = {"no filters", "20 two-filter chains", "curves only", "volumes only"};
  state.SetLabel(labels[kinds]);
}
BENCHMARK(BM_PicturesSlideFrame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
