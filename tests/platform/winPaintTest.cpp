// The paint bracket and window DCs: one invalid rectangle per window,
// BeginPaint/EndPaint, and window DCs drawing into the SDL window surface.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/winGdi.h"
#include "platform/win32/winMessages.h"

namespace in_winPaintTest {

using namespace win32;

namespace {

const char16_t kClass[] = u"TestPaintWindow";

LRESULT PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class PaintFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc;
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = kClass;
    ASSERT_NE(RegisterClassW(wc), 0);
  }
  void TearDown() override {
    for (HWND h : made_) DestroyWindow(h);
    EXPECT_TRUE(UnregisterClassW(kClass, 0));
    MSG m;
    while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) {
    }
  }
  HWND Make(DWORD style = 0, int w = 200, int h = 100) {
    HWND hwnd = CreateWindowExW(0, kClass, u"paint", style, 10, 20, w, h, 0, 0, 0, nullptr);
    if (hwnd) made_.push_back(hwnd);
    return hwnd;
  }
  std::vector<HWND> made_;
};

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A 32-bit top-down DIB filled with one colour, selected into a memory DC.
struct TSourceDib {
  TSourceDib(int w, int h, uint32_t bgrx) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, 0, 0);
    auto* p = static_cast<uint32_t*>(bits);
    for (int i = 0; i < w * h; ++i) p[i] = bgrx;
    dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bmp);
  }
  ~TSourceDib() {
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  HBITMAP bmp;
  HDC dc;
};

}  // namespace

using InvalidArea = PaintFixture;

// Invalidations unite into one rectangle cut to the client (200 x 100).
TEST_F(InvalidArea, UnitesClipsAndValidatesOnlyWhenCovered) {
  struct TCase {
    std::vector<RECT> invalidated;  // {-1,...}: the whole client (nullptr)
    RECT expected;
    bool invalid;
  };
  const TCase cases[] = {
      {{}, {}, false},
      {{{10, 10, 20, 20}}, {10, 10, 20, 20}, true},
      {{{10, 10, 20, 20}, {50, 5, 60, 15}}, {10, 5, 60, 20}, true},
      {{{-30, -30, 5, 500}}, {0, 0, 5, 100}, true},
      {{{300, 10, 400, 20}}, {}, false},  // outside the client: nothing
      {{{10, 10, 10, 20}}, {}, false},    // empty
      {{{10, 10, 20, 20}, {-1, -1, -1, -1}}, {0, 0, 200, 100}, true},
  };
  for (const TCase& c : cases) {
    HWND h = Make();
    for (const RECT& r : c.invalidated)
      ASSERT_TRUE(InvalidateRect(h, r.left == -1 && r.right == -1 ? nullptr : &r, FALSE));
    RECT got{1, 1, 1, 1};
    EXPECT_EQ(GetUpdateRect(h, &got, FALSE) != FALSE, c.invalid);
    EXPECT_TRUE(Same(got, c.expected)) << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }
  HWND h = Make();
  RECT a{10, 10, 50, 50}, part{10, 10, 30, 30}, cover{0, 0, 60, 60};
  InvalidateRect(h, &a, FALSE);
  ValidateRect(h, &part);  // a part cannot be taken out of one rectangle
  EXPECT_TRUE(GetUpdateRect(h, nullptr, FALSE));
  ValidateRect(h, &cover);
  EXPECT_FALSE(GetUpdateRect(h, nullptr, FALSE));
  EXPECT_FALSE(GetUpdateRect(0x7FFF0000, nullptr, FALSE));
}

TEST_F(InvalidArea, BeginPaintTakesTheRectangleAndValidates) {
  HWND h = Make();
  RECT a{5, 6, 40, 30}, b{100, 50, 120, 70};
  InvalidateRect(h, &a, FALSE);
  InvalidateRect(h, &b, FALSE);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(ps.hdc, dc);
  EXPECT_TRUE(Same(ps.rcPaint, RECT{5, 6, 120, 70}));
  EXPECT_FALSE(GetUpdateRect(h, nullptr, FALSE));
  // Nothing queued: the window no longer asks for a paint.
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, h, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  EXPECT_TRUE(EndPaint(h, &ps));
  // A valid window paints an empty rectangle.
  dc = BeginPaint(h, &ps);
  EXPECT_TRUE(Same(ps.rcPaint, RECT{}));
  EXPECT_TRUE(EndPaint(h, &ps));
  EXPECT_EQ(BeginPaint(0x7FFF0000, &ps), nullptr);
  EXPECT_FALSE(EndPaint(h, nullptr));
}

// Window DCs through a provider and a presenter of the test's own: the
// presenter sees the union of what the DC's blits touched, cut to the
// surface, once, on ReleaseDC.
TEST_F(InvalidArea, ReleaseDcPresentsWhatBlitsTouched) {
  HWND h = Make();
  TSourceDib target(200, 100, 0);
  std::vector<RECT> shown;
  SetWindowSurfaceProvider([&](HWND w) { return w == h ? target.bmp : nullptr; });
  SetWindowSurfacePresenter([&](HWND w, const RECT& r) {
    if (w == h) shown.push_back(r);
  });
  TSourceDib red(16, 16, 0x00FF0000);
  HDC dc = GetDC(h);
  ASSERT_TRUE(BitBlt(dc, 10, 10, 16, 16, red.dc, 0, 0, SRCCOPY));
  ASSERT_TRUE(BitBlt(dc, 190, 90, 16, 16, red.dc, 0, 0, SRCCOPY));  // cut at the corner
  EXPECT_EQ(GetPixel(dc, 199, 99), COLORREF(0x0000FF));
  EXPECT_EQ(GetPixel(dc, 9, 10), COLORREF(0));
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(ReleaseDC(h, dc), 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(Same(shown[0], RECT{10, 10, 200, 100}));
  // A DC that drew nothing shows nothing.
  dc = GetDC(h);
  ReleaseDC(h, dc);
  EXPECT_EQ(shown.size(), 1u);
  SetWindowSurfaceProvider(nullptr);
  SetWindowSurfacePresenter(nullptr);
}

// ---- The SDL window surface (offscreen driver) ------------------------------

class PaintWindow : public PaintFixture {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    PaintFixture::SetUp();
  }
  void TearDown() override {
    PaintFixture::TearDown();
    SDL_Quit();
  }
  static uint32_t SurfacePixel(HWND h, int x, int y) {
    SDL_Surface* s = SDL_GetWindowSurface(GetSDLWindow(h));
    return static_cast<const uint32_t*>(s->pixels)[y * (s->pitch / 4) + x] & 0xFFFFFF;
  }
};

TEST_F(PaintWindow, WindowDcDrawsIntoTheSdlSurfaceAlsoAfterAResize) {
  HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 120, 80);
  ASSERT_NE(GetSDLWindow(h), nullptr);
  TSourceDib green(8, 8, 0x0000FF00);
  HDC dc = GetDC(h);
  ASSERT_TRUE(BitBlt(dc, 112, 72, 8, 8, green.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(ReleaseDC(h, dc), 1);
  EXPECT_EQ(SurfacePixel(h, 119, 79), 0x00FF00u);
  // A larger window gets a new surface; the DC follows it.
  ASSERT_TRUE(MoveWindow(h, 10, 20, 300, 200, TRUE));
  SDL_SetWindowSize(GetSDLWindow(h), 300, 200);
  dc = GetDC(h);
  ASSERT_TRUE(BitBlt(dc, 292, 192, 8, 8, green.dc, 0, 0, SRCCOPY));
  ReleaseDC(h, dc);
  SDL_Surface* s = SDL_GetWindowSurface(GetSDLWindow(h));
  ASSERT_EQ(s->w, 300);
  EXPECT_EQ(SurfacePixel(h, 299, 199), 0x00FF00u);
  // The paint bracket hands out the same kind of DC.
  PAINTSTRUCT ps;
  InvalidateRect(h, nullptr, FALSE);
  dc = BeginPaint(h, &ps);
  EXPECT_TRUE(Same(ps.rcPaint, RECT{0, 0, 300, 200}));
  EXPECT_EQ(SetPixel(dc, 0, 0, 0x0000FF), COLORREF(0x0000FF));
  EndPaint(h, &ps);
  EXPECT_EQ(SurfacePixel(h, 0, 0), 0xFF0000u);
}

}  // namespace in_winPaintTest
