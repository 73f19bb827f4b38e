// Frames of one slide after another through the path slide-render takes:
// the first four slides of examples/first-show (its media made by its own script
// into a temporary folder), drawn as if the show had been made at 800 x 450
// and at 1920 x 1080, frame after frame on an off-screen screen, the show
// time moving 40 ms a frame through a three-second window from 2 s after
// the slide's start (the fades have ended, pictures still move and the
// animation runs). Per slide: ms_mean, ms_p90, ms_min per frame (each frame
// waited for) and overdraw, the fragment-shader invocations of a frame per
// screen pixel (see FrameFill.h; --listing prints each slide's passes).
// BM_FullScreenPicture is the yardstick of the first slide: its background
// picture alone, one textured quad over the screen. DrawManagerBench
// reports the same figures for its own slide.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FrameFill.h"
#include "foundation/SysObj.h"
#include "foundation/udLog.h"
#include "OffscreenDrawer.h"
#include "slide-render-show.h"

extern char** environ;

namespace {

// The example show with its media, made once per process; "" when the
// media script failed.
const std::string& ExampleShow() {
  static const std::string show = [] {
    char name[] = "/tmp/ov-slideframebench-XXXXXX";
    if (!mkdtemp(name)) return std::string();
    const std::filesystem::path folder = name;
    std::error_code ec;
    std::filesystem::copy(OV_EXAMPLES_DIR "/first-show", folder, std::filesystem::copy_options::recursive, ec);
    if (ec) return std::string();
    const std::string script = (folder / "make-media.sh").string(), out = folder.string();
    std::vector<char*> argv{const_cast<char*>(script.c_str()), const_cast<char*>(out.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    const bool ok = posix_spawn(&pid, script.c_str(), &fa, nullptr, argv.data(), environ) == 0 &&
                    waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&fa);
    return ok ? (folder / "Project.vek").string() : std::string();
  }();
  return show;
}

void BM_FirstShowSlide(benchmark::State& state) {
  const int32_t index = static_cast<int32_t>(state.range(0));
  const TSize size = state.range(1) ? TSize{1920, 1080} : TSize{800, 450};
  const std::string& file = ExampleShow();
  if (file.empty()) {
    state.SkipWithError("the example show's media could not be made");
    return;
  }
  slide_tools::TLoadedShow show;
  std::string error;
  if (!slide_tools::OpenShow(file, show, error, size)) {
    state.SkipWithError(error.c_str());
    return;
  }
  TRef<TVekSlide> slide = slide_tools::MakeSlide(show, index);
  TOffscreenDrawer gpu;
  if (!slide || OpenOffscreenDrawer(size.Width, size.Height, gpu, error) != 0) {
    state.SkipWithError(slide ? error.c_str() : "no slide");
    return;
  }
  gpu.Drawer->OffscreenMode = true;
  auto frame = MakeRef<slide_tools::TFrameItem>();
  frame->Slide = slide.Get();
  const double start = slide->Timing.Start + 2000;
  slide->SetTimeAndUpdate(start, true);
  slide->PrepareResources(gpu.Drawer.Get());
  const std::string title = "slide " + std::to_string(index + 1) + " at " + std::to_string(size.Width) + "x" +
                            std::to_string(size.Height);
  frame_fill::TimeFrames(
      state, int64_t{size.Width} * size.Height,
      [&](int64_t n) {
        slide->SetTimeAndUpdate(start + static_cast<double>(n < 0 ? 0 : (n * 40) % 3000), true);
        gpu.Drawer->DrawInScene(frame.Get());
      },
      title);
  state.SetLabel(title);
  frame = nullptr;
  slide = nullptr;
}
BENCHMARK(BM_FirstShowSlide)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"slide", "1080p"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// The yardstick of the picture-background slide: the example's background
// picture alone as one textured quad over the whole screen (no clear).
class TPictureItem : public TDrawItem {
 public:
  TRef<TImage> Picture;
  float ScaleX = 1, ScaleY = 1;
  bool Draw(T3DDrawer* d) override {
    d->DrawTextureQuad(Picture.Get(), {0, 0, 0}, {0, 0}, {ScaleX, 0, 0}, {0, ScaleY, 0}, {});
    return true;
  }
};

void BM_FullScreenPicture(benchmark::State& state) {
  const TSize size = state.range(0) ? TSize{1920, 1080} : TSize{800, 450};
  const std::string& file = ExampleShow();
  slide_tools::TLoadedShow show;
  std::string error;
  if (file.empty() || !slide_tools::OpenShow(file, show, error, size)) {
    state.SkipWithError("the example show cannot be opened");
    return;
  }
  auto item = MakeRef<TPictureItem>();
  item->Picture = show.Producer->GetHost()->GetImage(u"background.jpg");
  TOffscreenDrawer gpu;
  if (!item->Picture || OpenOffscreenDrawer(size.Width, size.Height, gpu, error) != 0) {
    state.SkipWithError(item->Picture ? error.c_str() : "no background picture");
    return;
  }
  gpu.Drawer->OffscreenMode = true;
  item->ScaleX = static_cast<float>(size.Width) / static_cast<float>(item->Picture->Width());
  item->ScaleY = static_cast<float>(size.Height) / static_cast<float>(item->Picture->Height());
  const std::string title = "one picture quad at " + std::to_string(size.Width) + "x" + std::to_string(size.Height);
  frame_fill::TimeFrames(
      state, int64_t{size.Width} * size.Height, [&](int64_t) { gpu.Drawer->DrawInScene(item.Get()); }, title);
  state.SetLabel(title);
}
BENCHMARK(BM_FullScreenPicture)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("1080p")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  LeakReportDisabled = true;
  SetCurrentLog(MakeRef<TStdLog>());
  const int status = frame_fill::RunFrameBenchmarks(argc, argv);
  if (status != 0) return status;
  std::error_code ec;
  if (!ExampleShow().empty()) std::filesystem::remove_all(std::filesystem::path(ExampleShow()).parent_path(), ec);
  return 0;
}
