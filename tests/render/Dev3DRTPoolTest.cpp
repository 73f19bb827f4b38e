// Render-target pools: sizes by powers of two, last-in first-out reuse,
// formats by the pool's flags, the checks on what comes back, and targets
// that their user drops or that outlive their pool.
#include "render/Dev3DRTPool.h"

#include <gtest/gtest.h>

#include "foundation/ovException.h"
#include "platform/d3d11/d3d11.h"
#include "render/ScreenTestUtils.h"

namespace in_Dev3DRTPoolTest {

using namespace render_test;

namespace {

TEST(Dev3DRTPoolGpu, SizesAreNextPowersOfTwoAndANewSizeDropsTheFreeTargets) {
  TScreenFixture f;
  auto pool = MakeRef<TRenderTargetManager>(true, false, true);
  // Each side is rounded up by itself: 800 and 600 both lie between 512 and 1024, so both become
  // 1024.
  pool->SetSize(800, 600);
  EXPECT_EQ(pool->Size.X, 1024);
  EXPECT_EQ(pool->Size.Y, 1024);
  TRef<TRenderTargetTexture> a = pool->Acquire(f.screen.Get());
  EXPECT_EQ(a->Width, 1024);
  EXPECT_EQ(a->Height, 1024);
  ASSERT_TRUE(a->GetTexture());
  pool->Release(a.Get());
  // A raw pointer, used only to compare identity. After the Reset below the pool's own reference
  // is what keeps the target alive.
  TRenderTargetTexture* kept = a.Get();
  a.Reset();
  // The same powers of two keep the pooled target.
  pool->SetSize(1000, 1000);
  ASSERT_EQ(pool->FreeTargets.size(), 1u);
  EXPECT_EQ(pool->FreeTargets[0], kept);
  // Others drop it.
  pool->SetSize(1100, 600);
  // 1100 needs 2048 while 600 still gives 1024, so a change in one side is enough to empty the
  // list. From here on kept may dangle and must not be used.
  EXPECT_EQ(pool->Size.X, 2048);
  EXPECT_TRUE(pool->FreeTargets.empty());
  // Bad sides: negative counts as 0, huge ones are capped.
  const std::pair<int32_t, int32_t> sides[] = {{-5, 0}, {0, 0}, {1, 1}, {3, 4}, {16384, 16384}, {1 << 30, 16384}};
  // Exact powers stay as they are (1, 16384), 3 goes up to 4, and 0 stays 0 instead of becoming 1.
  for (auto [side, want] : sides) {
    pool->SetSize(side, side);
    EXPECT_EQ(pool->Size.X, want) << side;
  }
}

TEST(Dev3DRTPoolGpu, TargetsAreReusedLastInFirstOutAndMakeNoObjectsOnceThere) {
  TScreenFixture f;
  auto pool = MakeRef<TRenderTargetManager>(true, false, true);
  pool->SetSize(64, 32);
  // One frame's use of the pool: two targets out at the same time, one of them drawn to, both
  // given back. b is released last, so it is the one the next Acquire must return.
  auto frame = [&] {
    TRef<TRenderTargetTexture> a = pool->Acquire(f.screen.Get());
    TRef<TRenderTargetTexture> b = pool->Acquire(f.screen.Get());
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_EQ(a->Pool, pool.Get());
    f.screen->BeginScene();
    f.screen->PushRenderTarget(a->GetTexture(), 0, 0, true);
    f.screen->ClearTarget(0xFF00FF00u, false);
    f.screen->PushRenderTarget(nullptr, 0, 0, true);
    f.screen->EndScene(false);
    pool->Release(a.Get());
    pool->Release(b.Get());
    EXPECT_EQ(b->Pool, nullptr);
    return b.Get();
  };
  TRenderTargetTexture* last = frame();
  TRef<TRenderTargetTexture> again = pool->Acquire(f.screen.Get());
  EXPECT_EQ(again.Get(), last);
  // Both targets have to be free before counting starts. With one still held, the second Acquire
  // in frame would have to make a new target and the counts would differ.
  pool->Release(again.Get());
  again.Reset();
  // Taken after the first frame, which had to create both targets; the two frames that follow may
  // add nothing.
  const d3d11::TObjectCounts before = d3d11::ObjectsMade();
  frame();
  frame();
  EXPECT_EQ(d3d11::ObjectsMade(), before);
}

TEST(Dev3DRTPoolGpu, FormatsFollowTheFlags) {
  TScreenFixture f;
  struct TCase {
    bool premultiplied, wide, third;
    uint8_t format;
  };
  // The wide flag decides the format whatever the other two say. Without it premultiplied chooses
  // the family, and third then separates tfTargetPremulAlt from tfTargetPremul.
  const TCase cases[] = {{true, true, false, tfTargetWide},    {false, true, true, tfTargetWide},
                         {false, false, true, tfTarget},       {true, false, true, tfTargetPremulAlt},
                         {true, false, false, tfTargetPremul}};
  for (const TCase& c : cases) {
    auto pool = MakeRef<TRenderTargetManager>(c.premultiplied, c.wide, c.third);
    pool->SetSize(16, 16);
    TRef<TRenderTargetTexture> t = pool->Acquire(f.screen.Get());
    EXPECT_EQ(t->Format, c.format);
    EXPECT_EQ(t->Premultiplied, c.premultiplied);
    ASSERT_TRUE(t->GetTexture());
    EXPECT_EQ(t->GetTexture()->Premultiplied, c.premultiplied);
  }
}

TEST(Dev3DRTPoolGpu, ReleasingAForeignTargetIsChecked) {
  TScreenFixture f;
  auto pool = MakeRef<TRenderTargetManager>(true, false, true);
  pool->SetSize(32, 32);
  auto other = MakeRef<TRenderTargetManager>(false, false, false);
  other->SetSize(32, 32);
  // Same 32 x 32 size as the pool's targets, so only the differing flags can make the Release
  // throw.
  TRef<TRenderTargetTexture> straight = other->Acquire(f.screen.Get());
  EXPECT_THROW(pool->Release(straight.Get()), EAssertionFailed);
  other->SetSize(64, 64);
  // The reverse case: the flags match the pool's and only the size, 64 against 32, is wrong.
  auto big = MakeRef<TRenderTargetTexture>(f.screen.Get(), TPoint{64, 64}, true, false, true);
  EXPECT_THROW(pool->Release(big.Get()), EAssertionFailed);
  pool->Release(nullptr);
  // Released twice: listed once.
  TRef<TRenderTargetTexture> t = pool->Acquire(f.screen.Get());
  pool->Release(t.Get());
  pool->Release(t.Get());
  EXPECT_EQ(pool->FreeTargets.size(), 1u);
}

TEST(Dev3DRTPoolGpu, ADroppedTargetReturnsToItsPoolAndOutlivesNothing) {
  TScreenFixture f;
  auto pool = MakeRef<TRenderTargetManager>(true, false, true);
  pool->SetSize(32, 32);
  TRenderTargetTexture* dropped = pool->Acquire(f.screen.Get()).Get();  // the user's reference is gone at once
  // The one reference left is the pool's, which also covers targets that are handed out; it keeps
  // the raw pointer valid here.
  EXPECT_EQ(dropped->RefCount(), 1);
  // The next Acquire takes it back and hands it out again.
  TRef<TRenderTargetTexture> again = pool->Acquire(f.screen.Get());
  EXPECT_EQ(again.Get(), dropped);
  // The pool goes first: the target leaves it and stays usable.
  pool.Reset();
  // The link back is cleared when the pool goes, so the target never points to a destroyed pool.
  EXPECT_EQ(again->Pool, nullptr);
  EXPECT_TRUE(again->GetTexture());
}

TEST(Dev3DRTPool, WithoutADeviceATargetHasNoEngineTexture) {
  auto screen = MakeRef<T3DScreen>();
  auto pool = MakeRef<TRenderTargetManager>(false, false, false);
  pool->SetSize(16, 16);
  TRef<TRenderTargetTexture> t = pool->Acquire(screen.Get());
  // Acquire still hands out a target object; only its engine texture is null, and Release has to
  // accept it in that state.
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetTexture(), nullptr);
  pool->Release(t.Get());
}

}  // namespace

}  // namespace in_Dev3DRTPoolTest
