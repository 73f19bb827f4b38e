// The draw controller: its state bits through initialisation, re-init
// requests, device loss and recovery on an off-screen device; drawing only
// with a draw manager; the view rectangle shared with another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/LockedLog.h"
#include "player/ovVekEngineUtils2.h"
#include "render/ScreenTestUtils.h"

namespace in_ovVekEngineUtils2Test {

namespace {

using render_test::TScreenFixture;

// Its Draw returns true each time, so a false from the controller's Draw is the controller's own
// answer.
class TCountingItem : public TDrawItem {
 public:
  int Draws = 0;
  bool Draw(T3DDrawer*) override {
    ++Draws;
    return true;
  }
};

// A device loss as the screen reports it, and the recovery at the next
// frame.
void LoseDevice(T3DScreen* s) { s->DeviceLost(); }
void RecoverDevice(T3DScreen* s) {
  s->BeginScene();
  s->EndScene(false);
}

}  // namespace

// As the rows show, 1 stands for a finished init, 2 for a device loss, 4 for a wanted init and 8
// for a usable device. After init and reinit the first read gives 1 + 4 + 8 = 13 and the next 9,
// but before init the 4 stays on every read.
TEST(DrawControllerGpu, StateBitsThroughInitReinitAndDeviceLoss) {
  struct Step {
    const char* action;  // "state", "init", "reinit", "lose", "recover"
    int32_t want = -1;   // GetState for "state"
    bool logsRecovery = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"before init on a usable device", {{"state", 8 + 4}, {"state", 8 + 4}}},
      {"after init", {{"init"}, {"state", 1 + 8}, {"state", 1 + 8}}},
      {"init twice makes one draw manager", {{"init"}, {"init"}, {"state", 1 + 8}}},
      {"reinit adds 4 to one result", {{"init"}, {"reinit"}, {"state", 1 + 4 + 8}, {"state", 1 + 8}}},
      {"reinit before init", {{"reinit"}, {"state", 4 + 8}, {"state", 4 + 8}}},
      {"reads while lost, then recovery",
       {{"init"}, {"lose"}, {"state", 2}, {"state", 2}, {"recover"}, {"state", 1 + 2 + 8, true}, {"state", 1 + 8}}},
      {"loss and recovery between two reads",
       {{"init"}, {"state", 1 + 8}, {"lose"}, {"recover"}, {"state", 1 + 2 + 8, true}, {"state", 1 + 8}}},
      {"loss before init is heard by nobody", {{"lose"}, {"recover"}, {"state", 4 + 8}, {"init"}, {"state", 1 + 8}}},
  };
  for (const Case& c : cases) {
    // New for each row. Locals go in reverse order, so the controller is destroyed before the log
    // and the fixture's screen.
    TScreenFixture f(16, 16);
    testing_log::TCapturedLog log;
    auto dc = MakeRef<TVekDrawController>(f.screen.Get());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const std::string a = s.action;
      // The log keeps the lines of earlier steps; this count limits the check below to what the
      // present step added.
      const size_t before = log.Log->Lines().size();
      if (a == "init") dc->Init();
      if (a == "reinit") dc->RequestReinit();
      if (a == "lose") {
        LoseDevice(f.screen.Get());
        // The controller hears of a loss only after Init has made a draw manager. In the row that
        // loses the device first, Drawer is null and the line must be absent.
        EXPECT_EQ(log.Log->Has("TVekDrawController.RndLost"), dc->Drawer() != nullptr) << c.name << ", step " << i;
      }
      if (a == "recover") RecoverDevice(f.screen.Get());
      if (a == "state") {
        // Reading is not neutral: it uses up the one-time bits, so each step calls GetState
        // exactly once.
        EXPECT_EQ(static_cast<int32_t>(dc->GetState()), s.want) << c.name << ", step " << i;
        const auto lines = log.Log->Lines();
        // The size test also guards back(), which must not be called on an empty list.
        const bool logged = lines.size() > before &&
                            lines.back().find("TVekDrawController.GetState: Inited, not Reinited") != std::string::npos;
        EXPECT_EQ(logged, s.logsRecovery) << c.name << ", step " << i;
      }
    }
  }
}

TEST(DrawControllerGpu, DrawsOnlyWithADrawManager) {
  TScreenFixture f(16, 16);
  auto dc = MakeRef<TVekDrawController>(f.screen.Get());
  auto item = MakeRef<TCountingItem>();
  TViewParams view;
  view.Viewport = {0, 0, 16, 16};
  view.LogicalRect = {0, 0, 16, 16};
  view.LogicalSize = {16, 16};
  // Without a draw manager the call is refused before the item is reached, so its counter stays 0.
  EXPECT_FALSE(dc->Draw(item.Get(), view));
  EXPECT_EQ(item->Draws, 0);
  dc->Init();
  ASSERT_NE(dc->Drawer(), nullptr);
  EXPECT_EQ(dc->Drawer()->Screen, f.screen.Get());
  // The successful draw is made inside an open scene, which is closed before the counter is
  // checked.
  f.screen->BeginScene();
  EXPECT_TRUE(dc->Draw(item.Get(), view));
  f.screen->EndScene(false);
  EXPECT_EQ(item->Draws, 1);
}

TEST(DrawControllerGpu, TheControllerMayHoldTheLastReferenceToTheScreen) {
  TScreenFixture f(16, 16);
  auto dc = MakeRef<TVekDrawController>(f.screen.Get());
  dc->Init();
  dc->SetViewRect({0, 0, 16, 16});
  // Drops the fixture's reference; the controller's own must keep the screen alive and the state
  // at 1 + 8.
  f.screen.Reset();
  ASSERT_NE(dc->Screen(), nullptr);
  EXPECT_EQ(dc->GetState(), 1u + 8u);
  dc.Reset();  // the draw manager, then the screen
}

// On a usable device a controller without init reports 4 by itself; without a screen it reports 0
// until RequestReinit adds the 4. Init then makes no draw manager, and Draw refuses.
TEST(DrawController, WithoutAScreen) {
  auto dc = MakeRef<TVekDrawController>(nullptr);
  EXPECT_EQ(dc->GetState(), 0u);
  dc->RequestReinit();
  EXPECT_EQ(dc->GetState(), 4u);
  dc->Init();
  EXPECT_EQ(dc->Drawer(), nullptr);
  auto item = MakeRef<TCountingItem>();
  EXPECT_FALSE(dc->Draw(item.Get(), TViewParams{}));
  EXPECT_EQ(dc->GetViewRect().Right, 0);
}

TEST(DrawController, AChangedViewIsToldOnce) {
  auto dc = MakeRef<TVekDrawController>(nullptr);
  std::vector<std::string> told;
  // The callback reads the rectangle back, so SetViewRect must have stored the new one before it
  // calls, and GetViewRect must be callable from inside.
  dc->OnViewChanged = [&] {
    const TRect r = dc->GetViewRect();
    told.push_back(std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
                   std::to_string(r.Bottom));
  };
  // Six calls, three notices: the first equals the initial empty rectangle, and the third and
  // sixth repeat the one before them. A change of a single side is enough.
  for (const TRect& r : {TRect{0, 0, 0, 0}, TRect{0, 0, 800, 600}, TRect{0, 0, 800, 600}, TRect{10, 0, 800, 600},
                         TRect{10, 0, 800, 601}, TRect{10, 0, 800, 601}})
    dc->SetViewRect(r);
  EXPECT_EQ(told, (std::vector<std::string>{"0,0,800,600", "10,0,800,600", "10,0,800,601"}));
}

TEST(DrawControllerThreads, TheViewRectangleIsReadWhole) {
  // The GUI thread lays out views (3k, -k, 5k, 0) while a
  // worker reads them: every read is one of those rectangles.
  auto dc = MakeRef<TVekDrawController>(nullptr);
  dc->SetViewRect({3, -1, 5, 0});
  std::atomic<bool> stop = false;
  std::atomic<int> torn = 0, reads = 0;
  std::thread reader([&] {
    while (!stop) {
      const TRect r = dc->GetViewRect();
      const int32_t k = r.Bottom - r.Top;
      // Height gives k, and the other sides must agree with it: k = 2 is (6, -2, 10, 0), width 4.
      // Left 6 and top -2 mixed with the right side 15 of k = 3 would give width 9 and count as
      // torn.
      if (r.Right - r.Left != 2 * k || r.Left != 3 * k || r.Top != -k) ++torn;
      ++reads;
    }
  });
  for (int32_t k = 1; k <= 200000; ++k) dc->SetViewRect({3 * k, -k, 5 * k, 0});
  while (reads.load() < 1000) std::this_thread::yield();
  // Set only after 1000 reads, so a reader that starts late cannot end the test without having
  // checked anything.
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace in_ovVekEngineUtils2Test
