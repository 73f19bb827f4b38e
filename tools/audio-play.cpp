// audio-play IN [--ms N]
//
// Plays IN, a sound file or a file holding a composite soundtrack
// description, through the audio player from its start: for N milliseconds,
// or to its end when N is not given. The output goes to the sound device
// (SDL_AUDIODRIVER=disk with SDL_DISKAUDIOFILE records it).
// Exit status: 0 played, 1 usage, 2 no output device, 3 IN cannot be
// opened or decoded.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovString.h"
#include "foundation/udTypes.h"
#include "media/ovMusic.h"
#include "platform/win32/winPaths.h"
#include "media/ovCompositeClasses.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: audio-play IN [--ms N]\n");
  return 1;
}

// The name the player opens: the description itself when the file holds
// one, else the file's name in the program's form.
String SourceName(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string head(64, '\0');
  f.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(f.gcount()));
  if (IsCompositeDescription(FromUTF8(head))) {
    f.clear();
    f.seekg(0);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return FromUTF8(text);
  }
  std::error_code ec;
  return win32::LinuxToWinPath(std::filesystem::absolute(path, ec).string());
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  std::string in;
  int64_t ms = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ms") == 0 && i + 1 < argc) {
      if (!TryParseInt64(argv[++i], ms) || ms < 0) return Usage();
    } else if (in.empty() && argv[i][0] != '-') {
      in = argv[i];
    } else {
      return Usage();
    }
  }
  if (in.empty()) return Usage();
  if (!std::filesystem::exists(in)) {
    std::fprintf(stderr, "audio-play: %s: no such file\n", in.c_str());
    return 3;
  }
  TRef<TMusicPlayer> player = CreateMusicPlayer();
  if (!player || !player->IsValid()) {
    std::fprintf(stderr, "audio-play: no sound output\n");
    return 2;
  }
  TRef<TChannel> channel = player->CreateChannel(SourceName(in), 0);
  if (!channel || channel->GetLength() <= 0 || !channel->Play()) {
    std::fprintf(stderr, "audio-play: %s: cannot be played\n", in.c_str());
    return 3;
  }
  const int64_t limit = ms >= 0 ? ms : channel->GetLength();
  // Wall time bounds the wait too, should the output stop moving.
  const int64_t deadline = TickCount64() + limit + 5000;
  while (channel->GetPosition() < limit && TickCount64() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  channel->Stop(1);
  channel.Reset();
  player.Reset();
  return 0;
}
