// The look of each form kind, the minimum size while an edge is dragged, and
// the normal bounds kept across maximise and restore, on forms without a
// window.
#include <gtest/gtest.h>

#include "app/ovForms.h"
#include "forms/ovFormsUtils.h"
#include "foundation/ovException.h"

namespace in_ovFormsUtilsTest {

namespace {

using win32::RECT;

// Declines every setter, so the form applies changes itself and fires its
// events at once.
class TPlainController : public TWindowlessFormController {
 public:
  explicit TPlainController(TOvForm* form) : TWindowlessFormController(form, {10, 20, 110, 220}) {}
};

// The factory returns nothing, so the new controller has to attach itself to the form while it is
// being constructed.
const TControllerFactory kPlain = [](TOvForm* f) { MakeRef<TPlainController>(f); };

// The form is given the address of kPlain, not a copy; as a namespace-scope constant it outlives
// the forms made here.
TRef<TOvForm> MakeForm() { return TRef<TOvForm>::Adopt(new TOvForm(&kPlain)); }

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Str(const RECT& r) {
  std::string s = "(";
  for (const int32_t v : {r.left, r.top, r.right, r.bottom}) s += std::to_string(v) + ",";
  // Overwrites the comma left after the last number: {1, 2, 3, 4} gives "(1,2,3,4)".
  s.back() = ')';
  return s;
}

TEST(ovFormsUtils, EachKindsBorderIconsAndTaskbar) {
  constexpr uint8_t kAll = biSystemMenu | biMinimize | biMaximize;
  struct Case {
    uint8_t Kind;
    uint8_t Border;
    uint8_t Icons;
    bool Taskbar;
  };
  const Case cases[] = {
      {0, 1, kAll, true},
      {1, 1, biSystemMenu | biMaximize, true},
      {2, 6, kAll, true},
      {3, 6, biSystemMenu, false},  // message and input boxes
      {4, 1, biSystemMenu | biMaximize, false},
      {5, 4, kAll, true},
      {6, 4, kAll, true},
      {7, 1, kAll, true},
      {255, 1, kAll, true},
  };
  for (const Case& c : cases) {
    auto form = MakeForm();
    // A new form already has border 1 and all three icons, so rows 0, 7 and 255 expect no visible
    // change. These asserts stop the test if those defaults move.
    ASSERT_EQ(form->GetBorderStyle(), 1);
    ASSERT_EQ(form->GetBorderIcons(), kAll);
    ApplyFormKindStyle(form.Get(), c.Kind);
    // The cast prints the kind as a number; a bare uint8_t would be streamed as a character.
    EXPECT_EQ(form->GetBorderStyle(), c.Border) << int(c.Kind);
    EXPECT_EQ(form->GetBorderIcons(), c.Icons) << int(c.Kind);
    EXPECT_EQ(FormKindStyle(c.Kind).InTaskbar, c.Taskbar) << int(c.Kind);
  }
}

TEST(ovFormsUtils, MinimumSizeKeepsTheEdgeThatIsNotDragged) {
  const RECT current{100, 100, 400, 300};  // 300 x 200
  struct Case {
    const char* What;
    RECT Proposed;
    RECT Expected;
  };
  // The edge that differs from the current rectangle is the one that gives way. In the first row
  // left moves to 290, leaving 110 of the required 200, so left becomes 400 - 200 = 200 and right
  // stays at 400.
  const Case cases[] = {
      {"left edge dragged right", {290, 100, 400, 300}, {200, 100, 400, 300}},
      {"right edge dragged left", {100, 100, 150, 300}, {100, 100, 300, 300}},
      {"top edge dragged down", {100, 260, 400, 300}, {100, 150, 400, 300}},
      {"bottom edge dragged up", {100, 100, 400, 120}, {100, 100, 400, 250}},
      {"both corners", {350, 280, 400, 300}, {200, 150, 400, 300}},
      {"large enough", {50, 50, 600, 600}, {50, 50, 600, 600}},
      {"exactly the minimum", {100, 100, 300, 250}, {100, 100, 300, 250}},
      {"inverted by the drag", {500, 100, 400, 300}, {200, 100, 400, 300}},
  };
  for (const Case& c : cases) {
    RECT r = c.Proposed;
    KeepMinSize(r, current, 200, 150);
    EXPECT_TRUE(Same(r, c.Expected)) << c.What << ": " << Str(r);
  }
  // Only the right edge differs from the current rectangle, so it must move out to INT32_MIN +
  // 200. The minimum height of 0 leaves the vertical edges alone.
  RECT far{INT32_MIN, 0, INT32_MIN + 10, 10};
  KeepMinSize(far, RECT{INT32_MIN, 0, 0, 10}, 200, 0);
  // Subtracts in 64 bits, so edges wrongly placed far apart show up as a wrong width instead of
  // overflowing.
  EXPECT_EQ(int64_t(far.right) - far.left, 200);
}

TEST(ovFormsUtils, RestoreAfterMaximiseReturnsToTheNormalBounds) {
  auto form = MakeForm();
  form->SetBoundsRect({10, 20, 310, 220});
  auto helper = MakeRef<TFormPosHelper>(form.Get());
  EXPECT_TRUE(Same(helper->NormalBounds, RECT{10, 20, 310, 220}));
  form->SetBoundsRect({30, 40, 330, 240});  // moved while normal: remembered
  // The state changes before the bounds do. In the opposite order the full-screen rectangle would
  // arrive while the form is still normal and be remembered.
  form->SetWindowState(wsMaximized);
  form->SetBoundsRect({0, 0, 1920, 1080});  // the window manager fills the screen
  form->SetBoundsRect({1920, 0, 3840, 1080});  // moved to another monitor maximised
  EXPECT_TRUE(Same(helper->NormalBounds, RECT{30, 40, 330, 240}));
  // State 0 is normal. No bounds are set here, so the old rectangle can only come back through the
  // helper.
  form->SetWindowState(0);
  EXPECT_TRUE(Same(form->GetBoundsRect(), RECT{30, 40, 330, 240})) << Str(form->GetBoundsRect());
  EXPECT_EQ(helper->LastWindowState, 0);
  // Minimised and back keeps whatever the form has.
  form->SetWindowState(wsMinimized);
  form->SetWindowState(0);
  EXPECT_TRUE(Same(form->GetBoundsRect(), RECT{30, 40, 330, 240}));
  // Drops the test's reference to the form while the helper lives on; the helper must not keep the
  // form alive, and its pointer is cleared.
  form = nullptr;
  EXPECT_EQ(helper->Form, nullptr);
  EXPECT_THROW(MakeRef<TFormPosHelper>(nullptr), EAssertionFailed);
}

}  // namespace

}  // namespace in_ovFormsUtilsTest
