// View ports: the factory kinds, the groups' sizes and click transparency,
// the displacement and the stencil's sRGB colours.
#include "show/VekViewPort.h"

#include <gtest/gtest.h>

#include "imaging/ovColorProfile.h"
#include "show/ShowSlideFixture.h"
#include "show/ovVekBoxObject.h"
#include "show/ovVekImageObject.h"

namespace in_VekViewPortTest {

using namespace show_slide_testing;

namespace {

// The document nests three groups in a viewport and puts an image and a frame beside it. Loading
// has to keep document order, because the indexes below pick children by place.
TEST(VekViewPort, FactoryMakesTheMaskKindsAndPassesTheRestOn) {
  TSlideFixture f;
  TRef<TVekSlide> slide = f.Load(
      SlideDoc(Obj("Port", "Viewport", "{1}", "Size=200,100\nDispStrength=50\nMaskMode=1\n",
                   Obj("Stencil", "MaskStencil", "{2}", "", Obj("S", "Box", "{3}", "Size=10,10\n")) +
                       Obj("Content", "MaskContent", "{4}", "TranspForClick=0\n") +
                       Obj("Content2", "MaskContent", "{5}", "")) +
               Obj("Pic", "Image", "{6}", "") + Obj("Frame", "Frame", "{7}", "")),
      {1920, 1080});
  ASSERT_EQ(slide->ChildCount(), 3);
  auto* port = dynamic_cast<TVekViewPort*>(slide->GetChild(0));
  ASSERT_NE(port, nullptr);
  // Kinds other than the mask ones still load here, and the frame entry arrives as a box.
  EXPECT_NE(dynamic_cast<TVekImage*>(slide->GetChild(1)), nullptr);
  EXPECT_NE(dynamic_cast<TVekBox*>(slide->GetChild(2)), nullptr);
  ASSERT_EQ(port->ChildCount(), 3);
  auto* stencil = dynamic_cast<TVekMaskStencil*>(port->GetChild(0));
  auto* content = dynamic_cast<TVekMaskContent*>(port->GetChild(1));
  ASSERT_NE(stencil, nullptr);
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(port->MaskMode, 1);
  // 50 thousandths of 1080.
  EXPECT_FLOAT_EQ(port->Displacement(), 54);
  // Neither group states a size in the document, so 200 and 100 come from the port.
  EXPECT_FLOAT_EQ(stencil->NaturalSize.X, 200);
  EXPECT_FLOAT_EQ(content->NaturalSize.Y, 100);
  // True is the default: the stencil and the second content leave TranspForClick out, while the
  // first content turns it off with 0.
  EXPECT_TRUE(stencil->TranspForClick);
  EXPECT_FALSE(content->TranspForClick);
  EXPECT_TRUE(dynamic_cast<TVekMaskContent*>(port->GetChild(2))->TranspForClick);

  // The stencil's subtree keeps sRGB; the rest of the slide the host's.
  EXPECT_EQ(stencil->GetChild(0)->GetColorProfile(), SRGBColorProfile());
  EXPECT_EQ(content->GetColorProfile(), f.Host->ColorProfile);
  // The stencil's different profile does not come from another host; it still answers with the
  // slide's own.
  EXPECT_EQ(stencil->GetHost(), f.Host.Get());
}

}  // namespace

}  // namespace in_VekViewPortTest
