// The presentation clock smoother: its documented cases, and long random
// clock sequences (jitter, audio-sized steps, holds, restarts, jumps)
// compared bit for bit with a python model of its description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "imaging/ImagingTools.h"
#include "player/ovFrameInterpolation.h"

namespace in_ovFrameInterpolationTest {

namespace {

const std::string kPython = "/usr/bin/python3";

std::string Hex(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

// Feeds samples, returning the outputs.
std::vector<double> Feed(TFrameInterpolator& f, const std::vector<double>& xs) {
  std::vector<double> out;
  for (double x : xs) out.push_back(f.Next(x));
  return out;
}

std::vector<double> Even(double from, double step, int n) {
  std::vector<double> xs;
  for (int i = 0; i < n; ++i) xs.push_back(from + step * i);
  return xs;
}

}  // namespace

TEST(FrameInterpolator, WarmUpAndFillingPassSamplesThroughUnchanged) {
  // Jittered samples: the first 16 (warm-up) and the next 32 (filling the
  // ring) come back as given; the 49th is the first smoothed one.
  auto f = MakeRef<TFrameInterpolator>();
  std::vector<double> xs;
  for (int i = 0; i < 49; ++i) xs.push_back(i * 16.0 + (i % 3) * 3.5);
  const std::vector<double> out = Feed(*f, xs);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(out[i], xs[i]) << "sample " << i;
  EXPECT_NE(out[48], xs[48]);
  EXPECT_EQ(f->WarmUp, 0);
  EXPECT_EQ(f->Count, 33);
}

TEST(FrameInterpolator, EvenSamplesAfterTheRingIsFullComeOutUnchanged) {
  auto f = MakeRef<TFrameInterpolator>();
  const std::vector<double> xs = Even(1000, 16.0, 200);
  EXPECT_EQ(Feed(*f, xs), xs);
}

TEST(FrameInterpolator, AJumpMovesByTheMeanStepAndASixthOfTheRestAndStaysInTheRing) {
  auto f = MakeRef<TFrameInterpolator>();
  Feed(*f, Even(0, 16.0, 100));  // 0 .. 1584, smoothing and exact
  const double before = f->Output;
  const double x = 1600 + 1000;
  const double mean = (31 * 16.0 + 1016.0) / 32;
  const double predicted = before + mean;
  EXPECT_DOUBLE_EQ(f->Next(x), predicted + (x - predicted) / 6);
  // The jump's step leaves the mean only after 32 more samples.
  for (int i = 1; i <= 32; ++i) {
    f->Next(x + 16.0 * i);
    EXPECT_EQ(f->DeltaSum == 32 * 16.0, i == 32) << "after " << i << " more samples";
  }
}

TEST(FrameInterpolator, HoldCases) {
  struct Case {
    const char* name;
    // Per sample, the Hold calls made before it ('1' on, '0' off), in order.
    std::vector<std::string> holds;
    // Whether each sample comes back unchanged.
    std::vector<bool> raw;
  };
  const std::vector<Case> cases = {
      {"release without a hold does nothing", {"0", "", ""}, {false, false, false}},
      {"held samples pass through", {"1", "", ""}, {true, true, true}},
      {"hold then release: one raw sample, then smoothed", {"10", "", ""}, {true, false, false}},
      {"release later: the release's sample is raw", {"1", "", "0", "", ""}, {true, true, true, false, false}},
      {"hold again cancels a pending release", {"1", "01", ""}, {true, true, true}},
      {"release twice is one release", {"1", "00", ""}, {true, true, false}},
  };
  for (const Case& c : cases) {
    auto f = MakeRef<TFrameInterpolator>();
    // Smoothing with a jittered clock, so that a smoothed sample differs.
    std::vector<double> xs;
    for (int i = 0; i < 60; ++i) xs.push_back(i * 16.0 + (i % 2) * 4.0);
    Feed(*f, xs);
    double x = 60 * 16.0;
    for (size_t i = 0; i < c.holds.size(); ++i) {
      for (char h : c.holds[i]) f->Hold(h == '1');
      x += 16.0 + (i % 2) * 7.0 + 500.0 * (i == 0);  // a jump at the first sample
      EXPECT_EQ(f->Next(x) == x, c.raw[i]) << c.name << ", sample " << i;
    }
  }
}

TEST(FrameInterpolator, HoldingKeepsTheRingAndCounters) {
  auto f = MakeRef<TFrameInterpolator>();
  Feed(*f, Even(0, 16.0, 80));
  const auto deltas = f->Deltas;
  const int32_t count = f->Count, ring = f->RingIndex;
  f->Hold(true);
  Feed(*f, {5000, 7000, 9000});
  EXPECT_EQ(f->Deltas, deltas);
  EXPECT_EQ(f->Count, count);
  EXPECT_EQ(f->RingIndex, ring);
  f->Hold(false);
  EXPECT_EQ(f->Next(20000), 20000);
  // The step from the raw restart value counts; the rest of the ring is the
  // even steps from before the hold.
  const double x = 20016;
  const double predicted = 20000 + (31 * 16.0 + 16.0) / 32;
  EXPECT_DOUBLE_EQ(f->Next(x), predicted + (x - predicted) / 6);
}

// Random clocks: 60 Hz frames with jitter, a clock that moves in audio
// buffer steps, stops with holds (the clock frozen), restarts at other
// times (seeks), and sudden jumps; every output equal to the model's.
TEST(FrameInterpolatorOracle, RandomClocksMatchTheModelExactly) {
  ASSERT_EQ(access(kPython.c_str(), X_OK), 0) << "python3 is installed by scripts/setup";
  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::mt19937 rng(20261215);
  std::uniform_real_distribution<double> unit(0, 1);
  struct Op {
    int hold;  // -1 none, else the hold given before the sample
    double x;
  };
  std::vector<std::vector<Op>> runs;
  for (int run = 0; run < 40; ++run) {
    std::vector<Op> ops;
    double t = unit(rng) * 100000 - 1000;
    const double quantum = run % 3 == 0 ? 0.0 : (run % 3 == 1 ? 10.0 : 23.219954648526077);
    bool held = false;
    for (int i = 0; i < 3000; ++i) {
      int hold = -1;
      const double r = unit(rng);
      if (!held && r < 0.004) {
        hold = 1;  // the show stops
        held = true;
      } else if (held && r < 0.1) {
        hold = 0;  // restarts, often somewhere else
        held = false;
        if (unit(rng) < 0.7) t = unit(rng) * 200000 - 5000;
      } else if (r > 0.998) {
        t += (unit(rng) - 0.3) * 3000;  // a jump while running
      } else if (r > 0.997) {
        hold = unit(rng) < 0.5 ? 0 : 1;  // a stray hold call
        held = held || hold == 1;
      }
      if (!held) t += 16.666 + (unit(rng) - 0.5) * 8;
      double x = t;
      if (quantum > 0) x = std::floor(t / quantum) * quantum + (unit(rng) < 0.01 ? 0.5 : 0);
      ops.push_back({hold, x});
    }
    runs.push_back(std::move(ops));
  }
  for (size_t r = 0; r < runs.size(); ++r) {
    const std::string in = dir.File("ops" + std::to_string(r)), out = dir.File("want" + std::to_string(r));
    {
      std::ofstream s(in);
      for (const Op& op : runs[r]) {
        if (op.hold >= 0) s << "H " << op.hold << "\n";
        s << "N " << Hex(op.x) << "\n";
      }
    }
    ASSERT_TRUE(testing_imaging::RunProgram({kPython, OV_FRAME_SMOOTHER_MODEL, in}, out));
    std::ifstream want(out);
    auto f = MakeRef<TFrameInterpolator>();
    for (size_t i = 0; i < runs[r].size(); ++i) {
      const Op& op = runs[r][i];
      if (op.hold >= 0) f->Hold(op.hold == 1);
      std::string line;
      ASSERT_TRUE(std::getline(want, line)) << "short model output, run " << r;
      const double expected = std::strtod(line.c_str(), nullptr);
      ASSERT_EQ(Hex(f->Next(op.x)), Hex(expected)) << "run " << r << " sample " << i;
    }
  }
}

}  // namespace in_ovFrameInterpolationTest
