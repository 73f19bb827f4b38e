// The show's sounds as they come out of the sound device: a four-slide
// show whose slide sounds are tone ladders (a new frequency every 250 ms,
// so a heard frequency tells the position in its file) played through
// SDL's disk driver, and the recording read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/Timing.h"
#include "foundation/udTypes.h"
#include "imaging/ImagingTools.h"
#include "media/MusicPlayerTestTools.h"
#include "media/ovMusic.h"
#include "media/ovVekMusicPlayer2.h"
#include "media/ovWaveOut.h"
#include "media/winWaveOut.h"
#include "platform/dsound/SoundTestTools.h"
#include "platform/win32/winPaths.h"

namespace in_ovVekMusicPlayer2RecordingTest {

namespace {

using testing_imaging::HaveProgram;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;
using testing_music::Comment;
using testing_music::FourSlides;
using testing_music::ShowMusic;
using testing_timing::Eventually;

constexpr double kRate = 44100;

// A 3 s mono ladder: step j sounds base + 100 j Hz.
bool WriteLadder(const TempDir& dir, const std::string& name, int base) {
  std::vector<std::string> parts;
  for (int j = 0; j < 12; ++j) {
    const std::string part = dir.File(name + "." + std::to_string(j) + ".wav");
    if (!RunProgram({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", part, "synth", "0.25", "sine",
                     std::to_string(base + 100 * j), "vol", "0.5"}))
      return false;
    parts.push_back(part);
  }
  std::vector<std::string> args = {"sox"};
  args.insert(args.end(), parts.begin(), parts.end());
  args.push_back(dir.File(name));
  return RunProgram(args);
}

// Left channel of the interleaved recording.
std::vector<int16_t> Left(const std::vector<int16_t>& s) {
  std::vector<int16_t> l(s.size() / 2);
  for (size_t i = 0; i < l.size(); ++i) l[i] = s[2 * i];
  return l;
}

bool Loud(int16_t v) { return std::abs(static_cast<int>(v)) > 2000; }

// First loud sample at or after from; size when none.
size_t Onset(const std::vector<int16_t>& s, size_t from) {
  while (from < s.size() && !Loud(s[from])) ++from;
  return from;
}

// Last loud sample of the run that starts at onset: where 20 ms of quiet
// begin.
size_t End(const std::vector<int16_t>& s, size_t onset) {
  const size_t quiet = static_cast<size_t>(0.020 * kRate);
  size_t last = onset;
  for (size_t i = onset; i < s.size(); ++i) {
    if (Loud(s[i])) last = i;
    else if (i - last > quiet) break;
  }
  return last;
}

// Frequency from the zero crossings of 100 ms from sample at.
double FrequencyAt(const std::vector<int16_t>& s, size_t at) {
  const size_t n = static_cast<size_t>(0.1 * kRate);
  if (at + n >= s.size()) return 0;
  int crossings = 0;
  for (size_t i = at + 1; i < at + n; ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  return crossings / 2.0 / 0.1;
}

double Ms(size_t samples) { return static_cast<double>(samples) * 1000.0 / kRate; }

struct TRecorded {
  bool Ok = false;
  std::vector<int16_t> Left;
  size_t A = 0, AEnd = 0, B = 0, BEnd = 0, C = 0, B2 = 0, B2End = 0;
  // The onsets, which span seconds of device time.
  bool TimingWithin(double ms) const {
    return std::abs(Ms(B - A) - 3000) <= ms && std::abs(Ms(C - A) - 6500) <= ms;
  }
};

// Plays the show through the disk driver as play says; the left channel
// of what came out (empty when the driver could not record).
std::vector<int16_t> RecordLeft(const std::string& show, const std::function<void(TVekMusicPlayer*)>& play) {
  testing_sound::DiskRecordingScope rec;
  if (!rec.Ok()) return {};
  TRef<TWaveOut> saved(DefaultWaveOut());
  SetDefaultWaveOut(MakeRef<TDSWaveOut>());
  // SDL keeps per-thread data of the thread that opens the device for the
  // life of the process: open it here, not on a worker.
  MakeRef<TAudioPlayer>(0)->GetTime();
  {
    auto player = MakeRef<TVekMusicPlayer>(testing_music::ShowFromText(show));
    EXPECT_TRUE(player->HasOutput());
    EXPECT_TRUE(player->Start());
    play(player.Get());
  }
  SetDefaultWaveOut(saved);
  return Left(rec.Finish());
}

// Runs the clock until show time t, then halts it.
void PlayUntil(TVekMusicPlayer* player, double t) {
  player->SetPlaying(true);
  while (player->GetTime() < t) SleepMs(5);
  player->SetPlaying(false);
}

void SeekAndWait(TVekMusicPlayer* player, double t) {
  player->SetTime(t, -1);
  EXPECT_TRUE(Eventually([&] { return player->IsReady(); }));
}

// Plays the show through the disk driver: from 0 into slide 3's sound,
// then from a seek to 4500 into slide 3; the left channel of what came out.
TRecorded Record(const std::string& show) {
  TRecorded r;
  r.Left = RecordLeft(show, [](TVekMusicPlayer* player) {
    // The output clock follows the tick for its first 2 s, then locks to
    // the device: let it lock on slide 4, which is silent.
    SeekAndWait(player, 9000);
    PlayUntil(player, 11600);
    SeekAndWait(player, 0);
    PlayUntil(player, 6900);
    SleepMs(300);
    player->SetTime(4500, -1);
    EXPECT_FALSE(player->IsReady());
    EXPECT_TRUE(Eventually([&] { return player->IsReady(); }));
    PlayUntil(player, 6300);
    SleepMs(100);
  });
  const std::vector<int16_t>& left = r.Left;
  r.A = Onset(left, 0);
  r.AEnd = End(left, r.A);
  r.B = Onset(left, r.AEnd + 1);
  r.BEnd = End(left, r.B);
  r.C = Onset(left, r.BEnd + 1);
  const size_t cEnd = End(left, r.C);
  r.B2 = Onset(left, cEnd + 1);
  r.B2End = End(left, r.B2);
  r.Ok = r.B2 < left.size();
  return r;
}

TEST(VekMusicPlayerRecording, SoundsEnterAtTheirSlidesAndASeekEntersMidway) {
  if (!HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  ASSERT_TRUE(WriteLadder(dir, "a.wav", 300));
  ASSERT_TRUE(WriteLadder(dir, "b.wav", 500));
  ASSERT_TRUE(WriteLadder(dir, "c.wav", 700));
  const auto win = [&](const std::string& f) { return ToUTF8(win32::LinuxToWinPath(dir.File(f))); };
  // Slide 1's sound is cut to 2 s by its own length; slide 3's waits 500 ms.
  const std::string show = FourSlides(
      "", {Comment(win("a.wav"), 2000), Comment(win("b.wav"), 3000), Comment(win("c.wav"), 2500, 500)});

  // The recording is real time: the disk driver paces itself with sleeps
  // and, on a machine loaded far beyond its cores, falls behind for a while
  // (a sound card does not). A run whose timing misses is recorded once
  // more; the order and frequencies must hold in every run.
  TRecorded r;
  for (int attempt = 0; attempt < 2; ++attempt) {
    r = Record(show);
    ASSERT_TRUE(r.Ok) << "nothing was heard";
    EXPECT_NEAR(FrequencyAt(r.Left, r.A + 441), 300, 20);
    EXPECT_NEAR(FrequencyAt(r.Left, r.B + 441), 500, 20);
    EXPECT_NEAR(FrequencyAt(r.Left, r.C + 441), 700, 20);
    // After the seek slide 2's sound is at its step 6 (1.5 s).
    EXPECT_NEAR(FrequencyAt(r.Left, r.B2 + 882), 500 + 6 * 100, 20);
    printf("attempt %d: B-A %.1f, C-A %.1f, A %.1f, B %.1f, after the seek %.1f ms\n", attempt + 1, Ms(r.B - r.A),
           Ms(r.C - r.A), Ms(r.AEnd - r.A), Ms(r.BEnd - r.B), Ms(r.B2End - r.B2));
    if (r.TimingWithin(30)) break;
  }
  // Slide 1's sound is silent 10 ms before its 2 s end; slide 2's before
  // 3 s. The end is placed on its sample, not where the device has got to
  // when the clock says so: what is heard lasts exactly that long. (The
  // last loud sample comes about 1.2 ms before the end of the 10 ms
  // fade-out, and a sound entered midway fades in over 10 ms, which
  // delays its first loud sample by as much.)
  EXPECT_NEAR(Ms(r.AEnd - r.A), 1990, 3);
  EXPECT_NEAR(Ms(r.BEnd - r.B), 2990, 3);
  // After the seek to 4500 slide 2's sound ends where it would have:
  // 6000 - 10 ms of show time.
  EXPECT_NEAR(Ms(r.B2End - r.B2), 1490, 4);
  // Onsets relative to slide 1's: each at its slide's start plus pause.
  // These span seconds of device time; when both recordings missed, the
  // driver did not keep real time and the run says nothing of the player.
  if (!r.TimingWithin(30))
    GTEST_SKIP() << "the disk driver did not keep real time in two recordings: B-A " << Ms(r.B - r.A) << " ms, C-A "
                 << Ms(r.C - r.A) << " ms";
  EXPECT_NEAR(Ms(r.B - r.A), 3000, 30);
  EXPECT_NEAR(Ms(r.C - r.A), 6500, 30);
}

// Music ladders of 3 s (900 Hz up): synchronised music follows the show
// clock and begins again at each show length; free-running music follows
// the device and goes on through a halt and a seek.
class VekMusicPlayerRecordingMusic : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
    ASSERT_TRUE(dir_.Ok());
    ASSERT_TRUE(WriteLadder(dir_, "m.wav", 900));
    music_ = ToUTF8(win32::LinuxToWinPath(dir_.File("m.wav")));
  }
  TempDir dir_;
  std::string music_;
};

// What is heard, once, in one run and at which frequencies is checked in
// every recording: a miss there is a failure. Only timing figures depend on
// the disk driver keeping real time, which it does not on a loaded machine
// (it falls behind by tens of milliseconds): a recording whose timing
// misses is made once more, and when both miss the figures are reported as
// a skip, as the other recording test does. Each check answers the timing
// it missed.
template <typename TRecord, typename TCheck>
void RecordAndCheck(TRecord record, TCheck check) {
  std::string missed;
  for (int attempt = 0; attempt < 2; ++attempt) {
    missed = check(record());
    if (missed.empty() || testing::Test::HasFailure()) return;
  }
  GTEST_SKIP() << "the disk driver did not keep real time in two recordings: " << missed;
}

TEST_F(VekMusicPlayerRecordingMusic, SynchronisedMusicBeginsAgainAtTheShowLength) {
  const std::string show = FourSlides("opt_syncmode=1\n" + ShowMusic(music_, 3000, false));
  RecordAndCheck(
      [&] {
        return RecordLeft(show, [](TVekMusicPlayer* player) {
          // At 9000 the first pass is over (its list lasts 3 s): silence
          // while the output clock locks to the device (its first 2 s),
          // then until the show's 12 s length, where the next pass begins.
          SeekAndWait(player, 9000);
          PlayUntil(player, 11200);
          SeekAndWait(player, 11500);
          PlayUntil(player, 12600);
          SleepMs(100);
        });
      },
      [](const std::vector<int16_t>& left) -> std::string {
        const size_t on = Onset(left, 0);
        EXPECT_LT(on, left.size()) << "nothing was heard";
        if (on >= left.size()) return std::string();
        // The next pass from the start of its list.
        EXPECT_NEAR(FrequencyAt(left, on + 441), 900, 20);
        // Heard once, from 12000 to the halt at 12600.
        const size_t end = End(left, on);
        EXPECT_EQ(Onset(left, end + 1), left.size()) << "heard more than once";
        EXPECT_GT(Ms(end - on), 300) << "cut short";
        std::ostringstream m;
        if (std::fabs(Ms(end - on) - 600) > 30) m << "heard for " << Ms(end - on) << " ms, not 600";
        return m.str();
      });
}

TEST_F(VekMusicPlayerRecordingMusic, FreeRunningMusicGoesOnThroughHaltAndSeekWithoutAJump) {
  const std::string show = FourSlides(ShowMusic(music_, 3000, false));
  RecordAndCheck(
      [&] {
        return RecordLeft(show, [](TVekMusicPlayer* player) {
          SeekAndWait(player, 0);
          PlayUntil(player, 800);
          SeekAndWait(player, 9000);
          SleepMs(300);
          PlayUntil(player, 9400);
          SleepMs(100);
        });
      },
      [](const std::vector<int16_t>& left) -> std::string {
        const size_t on = Onset(left, 0);
        EXPECT_LT(on, left.size()) << "nothing was heard";
        if (on >= left.size()) return std::string();
        const size_t end = End(left, on);
        // One run, through the halt at 800 and the seek, until the player
        // went: never a second one, and well past the halt.
        EXPECT_EQ(Onset(left, end + 1), left.size()) << "a second run";
        EXPECT_GT(Ms(end - on), 1000) << "ended at the halt";
        // Every step of the ladder where its own time puts it: no jump.
        int steps = 0;
        for (int j = 0; Ms(end - on) > 250.0 * j + 200; ++j, ++steps)
          EXPECT_NEAR(FrequencyAt(left, on + static_cast<size_t>((250.0 * j + 75) * kRate / 1000)), 900 + 100 * j, 20)
              << "step " << j;
        EXPECT_GE(steps, 4);
        std::ostringstream m;
        if (Ms(end - on) <= 1500) m << "one run of " << Ms(end - on) << " ms, not over 1500";
        return m.str();
      });
}

}  // namespace

}  // namespace in_ovVekMusicPlayer2RecordingTest
