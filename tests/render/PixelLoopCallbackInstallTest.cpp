// The imaging library's pixel loops reach the application's load callback
// in any program that links the drawing library.
#include <gtest/gtest.h>

#include "app/udLoadCallBack.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "imaging/ovPropUtils.h"

namespace in_PixelLoopCallbackInstallTest {

namespace {

TRefObject* seenSender = nullptr;
int32_t calls = 0;

bool StopAtOnce(TRefObject* sender) {
  seenSender = sender;
  ++calls;
  return false;
}

}  // namespace

TEST(PixelLoopCallbackInstall, AdjustHSLAsksTheLoadCallback) {
  TRef<TSysBitmap> b = CreateSysDirectBitmap(3, 3, pfA8R8G8B8);
  const TLoadCallbackFunc saved = LoadCallback.load();
  LoadCallback.store(StopAtOnce);
  AdjustHSL(*b, TRect{0, 0, 3, 3}, b.Get(), 0, 0, 100);
  LoadCallback.store(saved);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seenSender, b.Get());
  // Only the first row was lightened before the callback stopped the loop.
  EXPECT_EQ(b->ScanLine(0)[0], 255);
  EXPECT_EQ(b->ScanLine(1)[0], 0);

  // The cancel mode of the load priority stops it as well.
  SetLoadPriority(3);
  TRef<TSysBitmap> c = CreateSysDirectBitmap(3, 3, pfA8R8G8B8);
  AdjustHSL(*c, TRect{0, 0, 3, 3}, nullptr, 0, 0, 100);
  SetLoadPriority(0);
  EXPECT_EQ(c->ScanLine(0)[0], 255);
  EXPECT_EQ(c->ScanLine(2)[0], 0);
}

}  // namespace in_PixelLoopCallbackInstallTest
