// A dialog drawn off-screen: its objects are drawn, its own background is
// not (the show stays visible around them); the same section drawn as a
// slide shows the background.
#include <gtest/gtest.h>

#include <string>

#include "imaging/ImagingTools.h"
#include "player/ovVekDialogs.h"
#include "render/DrawManager3D3.h"
#include "show/ShowSlideFixture.h"

namespace in_ovVekDialogsGpuTest {

using namespace show_slide_testing;

namespace {

// Clears to opaque black, then draws the item.
class TFrameItem : public TDrawItem {
 public:
  TDrawItem* Item = nullptr;
  bool Draw(T3DDrawer* d) override {
    d->Screen->ClearTarget(0xFF000000u, true);
    d->DrawItem(Item);
    return true;
  }
};

// A green box over a dark blue background, 160 x 120.
const std::string kDoc =
    "[Main]\nopt_bstyle=1\nopt_bcolor=$203040\n[Times]\nopt_slidescount=1\nopt_synchpos1=4000\n[dialog_Box]\n"
    "object Container:Root\n" +
    Obj("Fill", "Box", "{1}",
        "Size=60,40\nColor1=#00FF00\nPosMode=Absolute\n" + KeyAt0("Position=-40,-30\nScaleX=37.5\nScaleY=37.5\n")) +
    "end\n";

TRef<TDirectBitmap> Render(TDrawItem* item) {
  TRef<T3DEngine> engine(Engine3D());
  if (!engine) return nullptr;
  TRef<TRendererDevice> device = engine->CreateOffscreenDevice(160, 120);
  auto screen = MakeRef<T3DScreen>();
  if (device) screen->SetDevice(device.Get());
  if (!screen->DeviceReady()) return nullptr;
  TViewParams view;
  view.Viewport = {0, 0, 160, 120};
  view.LogicalRect = {0, 0, 160, 120};
  view.LogicalSize = {160, 120};
  screen->SetView(view);
  auto drawer = MakeRef<T3DDrawer>(screen.Get());
  drawer->InitShaders();
  drawer->CurrentView = view;
  if (auto* slide = dynamic_cast<TVekSlide*>(item)) slide->PrepareResources(drawer.Get());
  auto frame = MakeRef<TFrameItem>();
  frame->Item = item;
  drawer->OffscreenMode = true;
  drawer->DrawInScene(frame.Get());
  TRef<TImage> shot = drawer->SaveRenderTarget();
  if (!shot) return nullptr;
  auto* b = static_cast<TDirectBitmap*>(shot->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()));
  TRef<TDirectBitmap> copy = MakeRef<TDirectBitmap>(160, 120, pfA8R8G8B8);
  copy->CopyFrom(b);
  return copy;
}

// The largest channel difference from rgb over the inclusive rectangle.
int Worst(TDirectBitmap& b, int x0, int y0, int x1, int y1, uint32_t rgb) {
  int worst = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const TFColorA p = b.Pixels32(y)[x];
      worst = std::max({worst, std::abs(p.R - int((rgb >> 16) & 255)), std::abs(p.G - int((rgb >> 8) & 255)),
                        std::abs(p.B - int(rgb & 255))});
    }
  return worst;
}

}  // namespace

TEST(VekDialogsGpu, DrawsItsObjectsWithoutItsBackground) {
  TSlideFixture f;
  f.Frame = {160, 120};
  f.Host->DesignSize = {160, 120};
  auto doc = MakeRef<TIniFile>();
  doc->LoadFromText(kDoc);
  TRef<TVekDialog> dialog = MakeDialog(doc.Get(), f.Host.Get(), nullptr, u"Box", {160, 120}, {100, 100});
  ASSERT_TRUE(dialog);
  // Made invisible: the overlay fades it in.
  TRef<TDirectBitmap> hidden = Render(dialog.Get());
  ASSERT_TRUE(hidden) << "the off-screen llvmpipe device draws the dialog";
  EXPECT_LE(Worst(*hidden, 0, 0, 159, 119, 0x000000), 3) << "opacity 0";
  dialog->Opacity = 100;
  TRef<TDirectBitmap> got = Render(dialog.Get());
  ASSERT_TRUE(got);
  EXPECT_LE(Worst(*got, 13, 13, 66, 46, 0x00FF00), 3) << "the box";
  EXPECT_LE(Worst(*got, 2, 60, 150, 110, 0x000000), 3) << "no background";

  // The same section as a plain slide has its background.
  auto slide = MakeRef<TVekSlide>(f.Host.Get(), 0, nullptr);
  slide->SetNaturalSize(160, 120);
  slide->LoadSlide(TIniList::FindSection(doc.Get(), u"Main"), TIniList::FindSection(doc.Get(), u"dialog_Box"),
                   TIniList::FindSection(doc.Get(), u"Times"), false, -1, 0, 0, true);
  slide->SetTimeAndUpdate(0, true);
  TRef<TDirectBitmap> plain = Render(slide.Get());
  ASSERT_TRUE(plain);
  EXPECT_LE(Worst(*plain, 13, 13, 66, 46, 0x00FF00), 3) << "the box";
  EXPECT_LE(Worst(*plain, 2, 60, 150, 110, 0x203040), 3) << "the background";
}

}  // namespace in_ovVekDialogsGpuTest
