// The presentation clock smoother: its documented cases, frame loops at
// different paces against the bound on its stray from the raw time, and long random
// clock sequences (jitter, audio-sized steps, holds, restarts, jumps)
// compared bit for bit with a python model of its description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// Frame loops at different paces, fed from the first sample: where the
// output keeps to the input, where it is evener than the input, and that it
// never strays from the raw time by more than one mean step (within the
// floor and ceiling), also where the unbounded prediction would.
TEST(FrameInterpolator, PacesStayWithinOneMeanStepOfTheRawTime) {
  enum Expect { kExact, kEvener, kBounded };
  struct Case {
    const char* name;
    // The raw time of frame i (ms); rng for random periods.
    std::function<double(int, std::mt19937&)> period;
    Expect expect;
    // Whether the bound has to hold the output back somewhere (the pace
    // carries the unbounded prediction further away).
    bool reachesBound;
    // A clock that moves in steps of this many ms (0: continuous).
    double quantum = 0;
  };
  std::uniform_real_distribution<double> unit(0, 1);
  const std::vector<Case> cases = {
      {"even 16.0 ms", [](int, std::mt19937&) { return 16.0; }, kExact, false},
      {"jitter of 4 ms around 16.7 ms",
       [&](int, std::mt19937& r) { return 16.7 + (unit(r) - 0.5) * 8; }, kEvener, false},
      {"60 frames a second on a clock in audio device steps",
       [](int, std::mt19937&) { return 1000.0 / 60; }, kEvener, false, 1024 * 1000.0 / 44100},
      {"period trend from 16 to 50 ms over 40 frames",
       [](int i, std::mt19937&) { return i < 100 ? 16.0 : 16.0 + 34.0 * std::min(1.0, (i - 100) / 40.0); },
       kBounded, true},
      {"alternating 10 and 60 ms", [](int i, std::mt19937&) { return i % 2 ? 60.0 : 10.0; }, kBounded, false},
      {"loaded machine: 16.7 ms with stalls of 100 to 200 ms",
       [&](int, std::mt19937& r) { return unit(r) < 0.05 ? 100 + unit(r) * 100 : 16.7 + (unit(r) - 0.5) * 4; },
       kBounded, true},
      {"loaded machine without vsync: 10 to 70 ms", [&](int, std::mt19937& r) { return 10 + unit(r) * 60; },
       kBounded, true},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(20261216);
    auto f = MakeRef<TFrameInterpolator>();
    std::vector<double> xs, outs;
    double t = 5000;
    for (int i = 0; i < 400; ++i) {
      t += c.period(i, rng);
      xs.push_back(c.quantum > 0 ? std::floor(t / c.quantum) * c.quantum : t);
      outs.push_back(f->Next(xs.back()));
    }
    double widest = 0;
    bool reached = false;
    for (size_t i = 1; i < xs.size(); ++i) {
      const size_t from = i >= 32 ? i - 32 : 0;
      const double mean = (xs[i] - xs[from]) / static_cast<double>(i - from);
      const double bound = std::clamp(std::fabs(mean), TFrameInterpolator::kMinStray, TFrameInterpolator::kMaxStray);
      const double stray = std::fabs(outs[i] - xs[i]);
      EXPECT_LE(stray, bound + 1e-9) << c.name << ", sample " << i;
      widest = std::max(widest, stray);
      reached = reached || stray >= bound - 1e-9;
    }
    EXPECT_EQ(reached, c.reachesBound) << c.name << ": widest stray " << widest;
    if (c.expect == kExact) {
      EXPECT_EQ(outs, xs) << c.name;
    }
    if (c.expect == kEvener) {
      // The spread of the steps once smoothing runs (from sample 48).
      auto spread = [](const std::vector<double>& v) {
        double sum = 0, sq = 0;
        const int n = static_cast<int>(v.size()) - 49;
        for (size_t i = 49; i < v.size(); ++i) sum += v[i] - v[i - 1];
        for (size_t i = 49; i < v.size(); ++i) sq += std::pow(v[i] - v[i - 1] - sum / n, 2);
        return std::sqrt(sq / n);
      };
      EXPECT_LT(spread(outs), spread(xs) / 2) << c.name;
    }
  }
}

TEST(FrameInterpolator, AJumpLandsWithinOneMeanStepAndStaysInTheRing) {
  auto f = MakeRef<TFrameInterpolator>();
  Feed(*f, Even(0, 16.0, 100));  // 0 .. 1584, smoothing and exact
  const double x = 1600 + 1000;
  const double mean = (31 * 16.0 + 1016.0) / 32;  // 47 ms: the bound
  EXPECT_DOUBLE_EQ(f->Next(x), x - mean);
  // The jump's step leaves the mean only after 32 more samples; meanwhile
  // the mean runs ahead of the steps, and the bound keeps the output within
  // it.
  for (int i = 1; i <= 32; ++i) {
    const double out = f->Next(x + 16.0 * i);
    EXPECT_LE(std::fabs(out - (x + 16.0 * i)), mean + 1e-9) << "after " << i << " more samples";
    EXPECT_EQ(f->DeltaSum == 32 * 16.0, i == 32) << "after " << i << " more samples";
  }
  // Larger jumps are held to the ceiling; a jump back to the floor's
  // distance when the mean goes negative.
  auto g = MakeRef<TFrameInterpolator>();
  Feed(*g, Even(0, 16.0, 100));
  EXPECT_DOUBLE_EQ(g->Next(1600 + 5000), 1600 + 5000 - TFrameInterpolator::kMaxStray);
  auto h = MakeRef<TFrameInterpolator>();
  Feed(*h, Even(10000, 16.0, 100));
  const double back = 10000 + 1584 - 2000;  // the mean: (31 * 16 - 2000) / 32 = -47
  EXPECT_DOUBLE_EQ(h->Next(back), back + 47.0);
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
