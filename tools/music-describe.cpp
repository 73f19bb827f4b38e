// music-describe SHOW.vek: what the show (a project document, or a packed
// show; opened and checked as the player opens it) sounds like, as the
// music player reads it. Lines, one fact each:
//   enabled 0|1           music and slide sounds switched on
//   synchronised 0|1      the music follows the show clock
//   repeat 0|1            the music list loops
//   show-length MS
//   music-length MS       the music description's length (0: no music)
//   music TEXT            the music description (only with music)
//   slides N
// then per slide (1-based), a timing line and, when it sounds, its sound:
//   slide I start MS end MS in MS out MS sound-length MS
//   sound I TEXT
// A description is one line; written to a file beside the show it renders
// with audio-render (its item names are relative to the show's folder).
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/SysObj.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovString.h"
#include "media/ovVekMusicSource2.h"
#include "platform/win32/winPaths.h"
#include "player/ovVekShowOpening.h"
#include "player/ovVekSource2.h"
#include "player/program/ovVekProgram.h"

namespace {

std::string Ms(double v) { return FormatShortest(v); }

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc != 2) {
    std::fprintf(stderr, "usage: music-describe SHOW.vek\n");
    return 1;
  }
  try {
    // The player's start-up services, then the show opened and checked as
    // the player opens it.
    InstallShowServices();
    String message;
    TRef<TVekShowLocator> locator =
        OpenShowUnattended(win32::LinuxToWinPath(std::filesystem::absolute(argv[1]).string()), message);
    if (!locator) {
      std::fprintf(stderr, "music-describe: cannot read %s: %s\n", argv[1], ToUTF8(message).c_str());
      return 2;
    }
    TRef<TVekMusicSource> source = MakeRef<TVekMusicSource>(locator->GetSource());
    TPlayList* list = source->PlayList();
    const TPlayItem music = list->GetItem(0);
    std::string out;
    out += "enabled " + std::to_string(source->Enabled()) + "\n";
    out += "synchronised " + std::to_string(source->Synchronised()) + "\n";
    out += "repeat " + std::to_string(list->Loop) + "\n";
    out += "show-length " + Ms(source->ShowLength()) + "\n";
    out += "music-length " + Ms(music.Duration) + "\n";
    if (list->Count() > 0) out += "music " + ToUTF8(music.FileName) + "\n";
    out += "slides " + std::to_string(source->SlideCount()) + "\n";
    for (int32_t i = 0; i < source->SlideCount(); ++i) {
      const TSlideMusicInfo* info = source->SlideInfo(i);
      const std::string n = std::to_string(i + 1);
      out += "slide " + n + " start " + Ms(info->Timing.StartTime) + " end " + Ms(info->Timing.EndTime) + " in " +
             Ms(info->Timing.InDuration) + " out " + Ms(info->Timing.OutDuration) + " sound-length " +
             Ms(info->SoundLength) + "\n";
      if (!info->Sound.empty()) out += "sound " + n + " " + ToUTF8(info->Sound) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  } catch (const EAssertionFailed& e) {
    std::fprintf(stderr, "music-describe: %s: %s\n", argv[1], ToUTF8(e.Message()).c_str());
    return 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "music-describe: %s: %s\n", argv[1], e.what());
    return 3;
  }
}
