// Building every music description of a 500-slide show (the show's music,
// a looping list of 50 items over two tracks with fades and a pinned item,
// and each slide's sound: a comment with a fade and a video's audio),
// beside loading the show document itself, which the build must not
// exceed.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/ovIni.h"
#include "media/ovVekMusicSource2.h"
#include "player/ovVekSource2.h"
#include "show/ovVekFileAccessor2.h"

namespace {

// Times two stages over the same generated text: parsing it into a TIniFile, and making a
// TVekMusicSource from the parsed result. ShowText builds the text once and both benchmarks read
// that copy. The second benchmark parses the text and wraps the document, with a file accessor, in
// a TVekSource before its loop starts, so parsing is not counted there. kSlides sets both the size
// of the text and the slide that is asked for.
constexpr int kSlides = 500;

const std::string& ShowText() {
  static std::string text;
  if (!text.empty()) return text;
  // The TMusic object stays open here; the "end" written just before [Times] closes it, after both
  // tracks.
  text = "[Main]\r\nopt_fullyplaysound=1\r\n"
         "object TheEffect:Effects\r\n  time=1000\r\n  object d:dissolve\r\n    checked=1\r\n  end\r\nend\r\n"
         "object Music:TMusic\r\n  object o:TMusicOptions\r\n    IsRepeat=1\r\n  end\r\n";
  for (int track = 0; track < 2; ++track) {
    text += "  object t:TMusicTrack\r\n";
    for (int i = 0; i < 25; ++i) {
      // Numbering runs on across the tracks, so each GUID is unique: track 1, item 5 gives 1 * 25
      // + 5 = 30.
      const std::string n = std::to_string(track * 25 + i);
      text += "    object i" + n + ":TMusicItem\r\n      FileName=music\\song" + n +
              ".mp3\r\n      Duration=180000\r\n      Cross=2000\r\n      FadeIn=500\r\n      FadeOut=700\r\n"
              "      Volume=90\r\n      GUID={" + n + "}\r\n    end\r\n";
    }
    text += "  end\r\n";
  }
  text += "end\r\n[Times]\r\nopt_slidescount=" + std::to_string(kSlides) + "\r\n";
  for (int s = 1; s <= kSlides; ++s) text += "opt_synchpos" + std::to_string(s) + "=" + std::to_string(s * 5000) + "\r\n";
  for (int s = 1; s <= kSlides; ++s) {
    const std::string n = std::to_string(s);
    text += "[Slide" + n + "]\r\nslideid=slide " + n + "\r\n";
    // {30} is the GUID of the sixth item in the second track, so the loops above must make at
    // least 31 items for this link to have a target.
    if (s == 40) text += "LinkedAudio={30}\r\n";
    text += "object TheEffect:AnEffect\r\n  ref=default\r\nend\r\n"
            "object Music:TMusic\r\n  object c:TSoundComment\r\n    FileName=voice\\v" + n +
            ".mp3\r\n    Pause=300\r\n    Duration=4000\r\n    FadeOut=400\r\n    Volume=80\r\n  end\r\nend\r\n"
            "object Root:Root\r\n  object p:Image\r\n    ImageName=p" + n + ".jpg\r\n"
            "    object k1:KeyPoint\r\n      Position=0,0\r\n    end\r\n  end\r\n"
            "  object v:Video\r\n    FileName=clips\\c" + n + ".mp4\r\n    StartVEKTime=1000\r\n"
            "    Duration=3000\r\n  end\r\nend\r\n";
  }
  return text;
}

void BM_LoadShowDocument(benchmark::State& state) {
  const std::string& text = ShowText();
  for (auto _ : state) {
    // A fresh document each pass, so no load starts from one already filled.
    TRef<TIniFile> doc = MakeRef<TIniFile>();
    benchmark::DoNotOptimize(doc->LoadFromText(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadShowDocument)->Unit(benchmark::kMillisecond);

void BM_BuildAllDescriptions(benchmark::State& state) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(ShowText());
  TRef<TVekFileAccessor> accessor = MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>());
  TRef<TVekSource> show = MakeRef<TVekSource>(doc, accessor);
  for (auto _ : state) {
    // The source is made anew each pass, while the show behind it is shared by all passes.
    TRef<TVekMusicSource> source = MakeRef<TVekMusicSource>(show.Get());
    benchmark::DoNotOptimize(source->SlideInfo(kSlides - 1));
  }
  state.counters["slides"] = kSlides;
}
BENCHMARK(BM_BuildAllDescriptions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
