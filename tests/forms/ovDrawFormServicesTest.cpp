// The root control of a form's tree: the control styles of its colour
// scheme, shared by every root of that scheme, or its own.
#include <gtest/gtest.h>

#include "forms/FrameFakes.h"
#include "forms/ovDrawFormServices.h"
#include "foundation/ovException.h"

namespace {

class RootControl : public ::testing::Test {
 protected:
  void SetUp() override { ResetSharedControlStyles(); }
  void TearDown() override {
    for (TFrameControl* r : roots) r->Release();
    LockFrames();
    UnlockFrames();
    ResetSharedControlStyles();
  }
  TRootControl* MakeRoot(uint8_t scheme) {
    auto* r = new TRootControl(TDrawFrame::CreateRoot(dev.Get()));
    r->StylesIndex = scheme;
    roots.push_back(r);
    return r;
  }
  TRef<TFakeDevice> dev = MakeRef<TFakeDevice>();
  std::vector<TFrameControl*> roots;
};

TEST_F(RootControl, StylesAreSharedPerSchemeAndReachEveryControl) {
  TRootControl* light = MakeRoot(0);
  TRootControl* light2 = MakeRoot(0);
  TRootControl* dark = MakeRoot(1);
  TControlStyles* s = light->GetStyles();
  ASSERT_TRUE(s);
  EXPECT_EQ(light2->GetStyles(), s);
  ASSERT_TRUE(dark->GetStyles());
  EXPECT_NE(dark->GetStyles(), s);
  EXPECT_FALSE(s->IsDark());
  EXPECT_TRUE(dark->GetStyles()->IsDark());
  EXPECT_EQ(s->Store, GetStylesStore(0));
  // A child asks its root.
  struct TChild : TFrameControl {
    using TFrameControl::TFrameControl;
  };
  auto* child = new TChild(light->CreateChildFrame());
  EXPECT_EQ(child->GetStyles(), s);
  // The roots hold the shared styles: dropping the table keeps them alive.
  ResetSharedControlStyles();
  EXPECT_EQ(light->GetStyles(), s);
  EXPECT_EQ(s->RefCount(), 2);
  // Styles of its own win.
  auto own = MakeRef<TControlStyles>(GetStylesStore(1), TDeviceDpi{192, 192});
  light2->Styles = own;
  EXPECT_EQ(light2->GetStyles(), own.Get());
  EXPECT_EQ(own->ScaleX, 2.0);
}

TEST_F(RootControl, UnknownSchemeIsAnInternalError) {
  EXPECT_THROW(MakeRoot(2)->GetStyles(), EAssertionFailed);
}

}  // namespace
