// Swap chains showing their back buffer in a window: on an X server of the
// test's own (Xvfb) the window is a GL drawable and ImageMagick's `import`
// reads what reached it; on SDL's offscreen driver the frame is read back
// into the window's SDL surface; without a window nothing is shown.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/XServer.h"
#include "imaging/ImagingTools.h"
#include "platform/d3d11/d3d11.h"
#include "platform/d3d11/d3dShaderCode.h"
#include "platform/d3d11/d3dX11Window.h"
#include "platform/win32/winMessages.h"

namespace in_d3d11SwapChainTest {

using namespace d3d11;
using testing_imaging::DecodePnm;
using testing_imaging::HaveProgram;
using testing_imaging::Picture;
using testing_imaging::ReadFileBytes;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;

namespace {

const char16_t kClass[] = u"TestSwapChainWindow";

win32::LRESULT PlainProc(win32::HWND hwnd, win32::UINT msg, win32::WPARAM wParam, win32::LPARAM lParam) {
  return win32::DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A frame no flip, shift or channel swap leaves unchanged: R follows x, G
// follows y, B both, seeded so that two frames differ everywhere.
std::vector<uint8_t> Pattern(UINT w, UINT h, int seed) {
  std::vector<uint8_t> rgba(size_t{w} * h * 4);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7 + seed);
      p[1] = static_cast<uint8_t>(y * 5 + 3 * seed);
      p[2] = static_cast<uint8_t>((x + 2 * y) * 3 + 40 + seed);
      p[3] = 255;
    }
  return rgba;
}

// A window and a device with a swap chain on it (buffer R8G8B8A8, as the
// renderer makes it). The fixtures below choose the SDL video driver.
class SwapChainFixture : public ::testing::Test {
 protected:
  void MakeWindowAndChain(int w, int h) {
    win32::WNDCLASSW wc;
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = kClass;
    ASSERT_NE(win32::RegisterClassW(wc), 0);
    classMade_ = true;
    hwnd_ = win32::CreateWindowExW(0, kClass, u"swap chain", win32::WS_POPUP | win32::WS_VISIBLE, 30, 40, w, h, 0, 0,
                                   0, nullptr);
    ASSERT_NE(hwnd_, 0);
    ASSERT_NE(win32::GetSDLWindow(hwnd_), nullptr);
    Pump();
    DXGI_SWAP_CHAIN_DESC sd;
    sd.BufferDesc.Width = static_cast<UINT>(w);
    sd.BufferDesc.Height = static_cast<UINT>(h);
    sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.BufferCount = 2;
    sd.OutputWindow = hwnd_;
    sd.SwapEffect = DXGI_SWAP_EFFECT_SEQUENTIAL;
    ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                            D3D11_SDK_VERSION, &sd, &chain_, &dev_, nullptr, &ctx_),
              S_OK);
  }
  void TearDown() override {
    if (chain_) chain_->Release();
    if (ctx_) ctx_->Release();
    if (dev_) dev_->Release();
    if (hwnd_) win32::DestroyWindow(hwnd_);
    if (classMade_) win32::UnregisterClassW(kClass, 0);
    Pump();
  }
  static void Pump() {
    win32::MSG m;
    while (win32::PeekMessageW(&m, 0, 0, 0, win32::PM_REMOVE)) win32::DispatchMessageW(&m);
    SDL_PumpEvents();
  }
  // Fills the back buffer with a frame (rows top first).
  void Fill(const std::vector<uint8_t>& rgba) {
    ID3D11Texture2D* buffer = nullptr;
    ASSERT_EQ(chain_->GetBuffer(0, IID::ID3D11Texture2D, reinterpret_cast<void**>(&buffer)), S_OK);
    D3D11_TEXTURE2D_DESC d;
    buffer->GetDesc(&d);
    ctx_->UpdateSubresource(buffer, 0, nullptr, rgba.data(), d.Width * 4, 0);
    buffer->Release();
  }
  // Draws an opaque rectangle (top-left x, y, size w x h) into the back
  // buffer with the pipeline, as the renderer does, and into frame (RGBA,
  // fw wide). A draw leaves the target's framebuffer bound and its own
  // write masks: Present must not depend on the state a frame leaves.
  void DrawRect(UINT x, UINT y, UINT w, UINT h, const uint8_t rgb[3], std::vector<uint8_t>& frame, UINT fw) {
    RegisterShaderCode("DXBC:swapchain.vs", TShaderStage::Vertex, R"(#version 450
in vec4 POSITION; in vec4 COLOR; out vec4 vTexCoord; out vec4 vColor;
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(POSITION.xyz, 1.0); vTexCoord = vec4(0.0); vColor = COLOR; })");
    RegisterShaderCode("DXBC:swapchain.ps", TShaderStage::Pixel, R"(#version 450
in vec4 vTexCoord; in vec4 vColor; layout(location = 0) out vec4 SV_Target;
void main() { SV_Target = vColor; })");
    struct TVertex {
      float pos[4], color[4];
    };
    const float r = rgb[0] / 255.0f, g = rgb[1] / 255.0f, b = rgb[2] / 255.0f;
    const TVertex v[4] = {{{-1, 1, 0.5f, 1}, {r, g, b, 1}},
                          {{1, 1, 0.5f, 1}, {r, g, b, 1}},
                          {{-1, -1, 0.5f, 1}, {r, g, b, 1}},
                          {{1, -1, 0.5f, 1}, {r, g, b, 1}}};
    const uint16_t index[6] = {0, 1, 2, 2, 1, 3};
    D3D11_BUFFER_DESC bd;
    bd.Usage = D3D11_USAGE_DYNAMIC;
    bd.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    bd.ByteWidth = sizeof(v);
    bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    ID3D11Buffer *vb = nullptr, *ib = nullptr;
    ASSERT_EQ(dev_->CreateBuffer(&bd, nullptr, &vb), S_OK);
    bd.ByteWidth = sizeof(index);
    bd.BindFlags = D3D11_BIND_INDEX_BUFFER;
    ASSERT_EQ(dev_->CreateBuffer(&bd, nullptr, &ib), S_OK);
    D3D11_MAPPED_SUBRESOURCE m;
    ASSERT_EQ(ctx_->Map(vb, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    std::memcpy(m.pData, v, sizeof(v));
    ctx_->Unmap(vb, 0);
    ASSERT_EQ(ctx_->Map(ib, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    std::memcpy(m.pData, index, sizeof(index));
    ctx_->Unmap(ib, 0);
    const std::string vsId = "DXBC:swapchain.vs", psId = "DXBC:swapchain.ps";
    ID3D11VertexShader* vs = nullptr;
    ID3D11PixelShader* ps = nullptr;
    ID3D11InputLayout* layout = nullptr;
    ASSERT_EQ(dev_->CreateVertexShader(vsId.data(), vsId.size(), nullptr, &vs), S_OK);
    ASSERT_EQ(dev_->CreatePixelShader(psId.data(), psId.size(), nullptr, &ps), S_OK);
    const D3D11_INPUT_ELEMENT_DESC el[2] = {{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0},
                                            {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16}};
    ASSERT_EQ(dev_->CreateInputLayout(el, 2, vsId.data(), vsId.size(), &layout), S_OK);
    ID3D11Texture2D* buffer = nullptr;
    ID3D11RenderTargetView* rtv = nullptr;
    ASSERT_EQ(chain_->GetBuffer(0, IID::ID3D11Texture2D, reinterpret_cast<void**>(&buffer)), S_OK);
    ASSERT_EQ(dev_->CreateRenderTargetView(buffer, nullptr, &rtv), S_OK);
    // Writes red, green and blue only: alpha's mask stays off afterwards.
    D3D11_BLEND_DESC blendDesc;
    blendDesc.RenderTarget[0].RenderTargetWriteMask = 0x7;
    ID3D11BlendState* blend = nullptr;
    ASSERT_EQ(dev_->CreateBlendState(&blendDesc, &blend), S_OK);
    ctx_->OMSetRenderTargets(1, &rtv, nullptr);
    D3D11_VIEWPORT vp;
    vp.TopLeftX = float(x);
    vp.TopLeftY = float(y);
    vp.Width = float(w);
    vp.Height = float(h);
    ctx_->RSSetViewports(1, &vp);
    const UINT stride = sizeof(TVertex), offset = 0;
    ctx_->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    ctx_->IASetIndexBuffer(ib, DXGI_FORMAT_R16_UINT, 0);
    ctx_->IASetInputLayout(layout);
    ctx_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    ctx_->VSSetShader(vs, nullptr, 0);
    ctx_->PSSetShader(ps, nullptr, 0);
    ctx_->OMSetBlendState(blend, nullptr, 0xFFFFFFFF);
    D3D11_RASTERIZER_DESC rd;
    rd.CullMode = D3D11_CULL_NONE;
    ID3D11RasterizerState* raster = nullptr;
    ASSERT_EQ(dev_->CreateRasterizerState(&rd, &raster), S_OK);
    ctx_->RSSetState(raster);
    ctx_->DrawIndexed(6, 0, 0);
    for (UINT row = y; row < y + h; ++row)
      for (UINT col = x; col < x + w; ++col) std::memcpy(&frame[(size_t{row} * fw + col) * 4], rgb, 3);
    raster->Release();
    blend->Release();
    rtv->Release();
    buffer->Release();
    layout->Release();
    ps->Release();
    vs->Release();
    ib->Release();
    vb->Release();
  }
  // The back buffer as RGBA, through the tools' reading.
  std::vector<uint8_t> PresentedFrame(UINT& w, UINT& h) {
    std::vector<uint8_t> bgra;
    if (!ReadPresentedFrame(hwnd_, w, h, bgra)) return {};
    for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    return bgra;
  }

  win32::HWND hwnd_ = 0;
  bool classMade_ = false;
  ID3D11Device* dev_ = nullptr;
  ID3D11DeviceContext* ctx_ = nullptr;
  IDXGISwapChain* chain_ = nullptr;
};

// Counts the pixels of a window-sized picture that differ from the frame
// (w x h RGBA) at its upper-left corner and from black beyond it.
int Mismatches(const Picture& shot, const std::vector<uint8_t>& frame, int w, int h) {
  int bad = 0;
  for (int y = 0; y < shot.Height; ++y)
    for (int x = 0; x < shot.Width; ++x)
      for (int c = 0; c < 3; ++c) {
        const uint8_t want = x < w && y < h ? frame[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] : 0;
        if (shot.At(x, y, c) != want) {
          ++bad;
          break;
        }
      }
  return bad;
}

// Window and back-buffer sizes: equal, a window larger than its buffer
// (black beyond), a buffer larger than its window (cut at the window's
// edge), odd and tall shapes.
struct TSizes {
  int WindowW, WindowH;
  UINT BufferW, BufferH;
};
const TSizes kSizes[] = {{64, 48, 64, 48},   {173, 91, 173, 91}, {120, 90, 80, 50},
                         {50, 40, 90, 70},   {40, 200, 40, 200}, {7, 3, 7, 3}};

// ---- On an X server: the window is a GL drawable ---------------------------

class SwapChainX11Window : public SwapChainFixture {
 protected:
  static void SetUpTestSuite() {
    if (!HaveProgram("import")) {
      why_ = "ImageMagick's import is not installed";
      return;
    }
    server_ = new TTestXServer;
    why_ = server_->Start(false);
    if (!why_.empty()) return;
    setenv("DISPLAY", server_->Display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) why_ = std::string("SDL cannot use the X server: ") + SDL_GetError();
  }
  static void TearDownTestSuite() {
    if (why_.empty()) SDL_Quit();
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << why_;
    // The context is made while SDL's X11 video is up: windows are drawables.
    ASSERT_TRUE(GLWindowsAvailable());
    // The tests below are of the window's GL surface, whatever the renderer;
    // those of the choice set their own.
    SetPresentChoice(TPresentChoice::GLWindow);
  }
  void TearDown() override {
    SwapChainFixture::TearDown();
    SetPresentChoice(TPresentChoice::Auto);
  }
  // The window's pixels as the X server holds them.
  Picture Shot() {
    Picture p;
    TempDir dir;
    const std::string file = dir.File("shot.ppm");
    const std::string id = std::to_string(WindowId());
    EXPECT_TRUE(RunProgram({"import", "-window", id, "-depth", "8", "ppm:-"}, file)) << "import -window " << id;
    EXPECT_TRUE(DecodePnm(ReadFileBytes(file), p));
    return p;
  }
  unsigned long WindowId() {
    TX11Window x;
    EXPECT_TRUE(GetX11Window(win32::GetSDLWindow(hwnd_), x));
    return x.Window;
  }

  static TTestXServer* server_;
  static std::string why_;
};
TTestXServer* SwapChainX11Window::server_ = nullptr;
std::string SwapChainX11Window::why_;

TEST_F(SwapChainX11Window, PresentShowsTheFrameOnTheWindowAtEverySize) {
  MakeWindowAndChain(64, 48);
  int seed = 0;
  for (const TSizes& s : kSizes) {
    SCOPED_TRACE(testing::Message() << "window " << s.WindowW << "x" << s.WindowH << ", buffer " << s.BufferW << "x"
                                    << s.BufferH);
    ASSERT_TRUE(win32::MoveWindow(hwnd_, 30, 40, s.WindowW, s.WindowH, 1));
    Pump();
    int w = 0, h = 0;
    SDL_GetWindowSize(win32::GetSDLWindow(hwnd_), &w, &h);
    ASSERT_EQ(w, s.WindowW);
    ASSERT_EQ(h, s.WindowH);
    WindowId();  // a round trip on SDL's connection: the server has resized
    ASSERT_EQ(chain_->ResizeBuffers(2, s.BufferW, s.BufferH, DXGI_FORMAT_UNKNOWN, 0), S_OK);
    std::vector<uint8_t> frame = Pattern(s.BufferW, s.BufferH, seed += 11);
    Fill(frame);
    const uint8_t orange[3] = {250, 140, 20};
    DrawRect(s.BufferW / 4, s.BufferH / 3, s.BufferW / 2, s.BufferH / 3, orange, frame, s.BufferW);
    ASSERT_EQ(chain_->Present(1, 0), S_OK);
    EXPECT_EQ(chain_->LastPath, TPresentPath::GLWindow);
    const Picture shot = Shot();
    ASSERT_EQ(shot.Width, s.WindowW);
    ASSERT_EQ(shot.Height, s.WindowH);
    EXPECT_EQ(Mismatches(shot, frame, int(s.BufferW), int(s.BufferH)), 0);
    // Tools read the same frame back from the chain.
    UINT fw = 0, fh = 0;
    EXPECT_EQ(PresentedFrame(fw, fh), frame);
    EXPECT_EQ(fw, s.BufferW);
    EXPECT_EQ(fh, s.BufferH);
  }
}

TEST_F(SwapChainX11Window, SyncIntervalReachesTheSwap) {
  MakeWindowAndChain(32, 24);
  const std::vector<uint8_t> shown = Pattern(32, 24, 1);
  Fill(shown);
  for (UINT interval : {1u, 0u, 4u, 1u, 1u, 0u}) {
    SCOPED_TRACE(interval);
    ASSERT_EQ(chain_->Present(interval, 0), S_OK);
    EXPECT_EQ(chain_->LastPath, TPresentPath::GLWindow);
    EXPECT_EQ(chain_->SwapInterval, int(interval));
  }
  // Out of range: refused before anything is shown or counted.
  const uint64_t count = chain_->PresentCount;
  Fill(Pattern(32, 24, 2));
  EXPECT_EQ(chain_->Present(5, 0), DXGI_ERROR_INVALID_CALL);
  EXPECT_EQ(chain_->SwapInterval, 0);
  // A test present shows nothing either.
  EXPECT_EQ(chain_->Present(1, DXGI_PRESENT_TEST), S_OK);
  EXPECT_EQ(chain_->LastPath, TPresentPath::None);
  EXPECT_EQ(chain_->SwapInterval, 0);
  EXPECT_EQ(chain_->PresentCount, count);
  EXPECT_EQ(Mismatches(Shot(), shown, 32, 24), 0);
}

TEST_F(SwapChainX11Window, FramesAfterTheFirstMakeNoObjects) {
  MakeWindowAndChain(48, 32);
  Fill(Pattern(48, 32, 3));
  ASSERT_EQ(chain_->Present(0, 0), S_OK);
  const TObjectCounts made = ObjectsMade();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(chain_->Present(i % 2, 0), S_OK);
  EXPECT_EQ(ObjectsMade(), made);
}

// The choice by renderer and the forced read-back, on the same X11 window:
// every way shows the frame exactly, and a change of choice takes effect at
// the next present.
TEST_F(SwapChainX11Window, PresentPathFollowsTheChoice) {
  MakeWindowAndChain(64, 48);
  const bool software = IsSoftwareRenderer(GLRendererName());
  struct TCase {
    TPresentChoice Choice;
    TPresentPath Path;
  };
  const TCase cases[] = {
      {TPresentChoice::Auto, software ? TPresentPath::ReadBack : TPresentPath::GLWindow},
      {TPresentChoice::ReadBack, TPresentPath::ReadBack},
      {TPresentChoice::GLWindow, TPresentPath::GLWindow},
      {TPresentChoice::ReadBack, TPresentPath::ReadBack},
  };
  int seed = 0;
  for (const TCase& c : cases) {
    SetPresentChoice(c.Choice);
    EXPECT_EQ(PresentsThroughGLWindow(), c.Path == TPresentPath::GLWindow);
    // Equal sizes, a window larger than its buffer, a buffer larger than its
    // window.
    for (const TSizes& s : {kSizes[1], kSizes[2], kSizes[3]}) {
      SCOPED_TRACE(testing::Message() << "choice " << int(c.Choice) << ", window " << s.WindowW << "x" << s.WindowH
                                      << ", buffer " << s.BufferW << "x" << s.BufferH);
      ASSERT_TRUE(win32::MoveWindow(hwnd_, 30, 40, s.WindowW, s.WindowH, 1));
      Pump();
      WindowId();
      ASSERT_EQ(chain_->ResizeBuffers(2, s.BufferW, s.BufferH, DXGI_FORMAT_UNKNOWN, 0), S_OK);
      std::vector<uint8_t> frame = Pattern(s.BufferW, s.BufferH, seed += 13);
      Fill(frame);
      const uint8_t plum[3] = {140, 60, 150};
      DrawRect(s.BufferW / 3, s.BufferH / 4, s.BufferW / 3, s.BufferH / 2, plum, frame, s.BufferW);
      ASSERT_EQ(chain_->Present(1, 0), S_OK);
      EXPECT_EQ(chain_->LastPath, c.Path);
      EXPECT_EQ(Mismatches(Shot(), frame, int(s.BufferW), int(s.BufferH)), 0);
    }
  }
}

TEST_F(SwapChainX11Window, WindowGoneOrReplaced) {
  MakeWindowAndChain(40, 30);
  Fill(Pattern(40, 30, 4));
  ASSERT_EQ(chain_->Present(1, 0), S_OK);
  // The window goes first: nothing to show, no failure (a hidden window).
  const win32::HWND gone = hwnd_;
  ASSERT_TRUE(win32::DestroyWindow(hwnd_));
  hwnd_ = 0;
  Pump();
  EXPECT_EQ(chain_->Present(1, 0), S_OK);
  EXPECT_EQ(chain_->LastPath, TPresentPath::None);
  // The chain shown on a new window of the same size, as after the handle
  // was made again: a surface of the new window.
  hwnd_ = win32::CreateWindowExW(0, kClass, u"swap chain", win32::WS_POPUP | win32::WS_VISIBLE, 30, 40, 40, 30, 0, 0,
                                 0, nullptr);
  ASSERT_NE(hwnd_, 0);
  Pump();
  chain_->Desc.OutputWindow = hwnd_;
  const std::vector<uint8_t> frame = Pattern(40, 30, 5);
  Fill(frame);
  ASSERT_EQ(chain_->Present(0, 0), S_OK);
  EXPECT_EQ(chain_->LastPath, TPresentPath::GLWindow);
  EXPECT_EQ(chain_->SwapInterval, 0);  // set on the new window's surface too
  EXPECT_EQ(Mismatches(Shot(), frame, 40, 30), 0);
  // Once the chain goes, tools find no frame for either window.
  chain_->Release();
  chain_ = nullptr;
  UINT w = 1, h = 1;
  EXPECT_TRUE(PresentedFrame(w, h).empty());
  EXPECT_EQ(w, 0u);
  hwnd_ = gone;
  EXPECT_TRUE(PresentedFrame(w, h).empty());
  hwnd_ = 0;
}

TEST(PresentChoice, SoftwareRenderersAreKnownByName) {
  const std::pair<const char*, bool> cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa swrast", true},
      {"LLVMPIPE", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navy_flounder, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
      {"virgl", false},
      {"", false},
  };
  for (const auto& [name, software] : cases) EXPECT_EQ(IsSoftwareRenderer(name), software) << name;
}

// ---- SDL's offscreen driver: no GL window, the frame is read back ----------

class SwapChainOffscreenWindow : public SwapChainFixture {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    sdlUp_ = true;
  }
  void TearDown() override {
    SwapChainFixture::TearDown();
    if (sdlUp_) SDL_Quit();
  }
  // The window's SDL surface as a picture.
  Picture Surface() {
    Picture p;
    SDL_Surface* s = SDL_GetWindowSurface(win32::GetSDLWindow(hwnd_));
    if (!s) return p;
    p.Width = s->w;
    p.Height = s->h;
    p.Channels = 3;
    std::vector<uint8_t> rgba(size_t(s->w) * size_t(s->h) * 4);
    SDL_ConvertPixels(s->w, s->h, s->format->format, s->pixels, s->pitch, SDL_PIXELFORMAT_ABGR8888, rgba.data(),
                      s->w * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) p.Pixels.insert(p.Pixels.end(), &rgba[i], &rgba[i + 3]);
    return p;
  }
  bool sdlUp_ = false;
};

TEST_F(SwapChainOffscreenWindow, PresentReadsTheFrameIntoTheSurfaceAtEverySize) {
  MakeWindowAndChain(64, 48);
  EXPECT_FALSE(GLWindowsAvailable());
  int seed = 0;
  for (const TSizes& s : kSizes) {
    SCOPED_TRACE(testing::Message() << "window " << s.WindowW << "x" << s.WindowH << ", buffer " << s.BufferW << "x"
                                    << s.BufferH);
    ASSERT_TRUE(win32::MoveWindow(hwnd_, 30, 40, s.WindowW, s.WindowH, 1));
    SDL_SetWindowSize(win32::GetSDLWindow(hwnd_), s.WindowW, s.WindowH);
    Pump();
    ASSERT_EQ(chain_->ResizeBuffers(2, s.BufferW, s.BufferH, DXGI_FORMAT_UNKNOWN, 0), S_OK);
    // What an earlier frame left in the surface must not show through.
    Fill(Pattern(s.BufferW, s.BufferH, 200));
    ASSERT_EQ(chain_->Present(1, 0), S_OK);
    std::vector<uint8_t> frame = Pattern(s.BufferW, s.BufferH, seed += 11);
    Fill(frame);
    const uint8_t teal[3] = {10, 160, 150};
    DrawRect(s.BufferW / 4, s.BufferH / 3, s.BufferW / 2, s.BufferH / 3, teal, frame, s.BufferW);
    ASSERT_EQ(chain_->Present(0, 0), S_OK);
    EXPECT_EQ(chain_->LastPath, TPresentPath::ReadBack);
    EXPECT_EQ(chain_->SwapInterval, -1);
    const Picture shot = Surface();
    ASSERT_EQ(shot.Width, s.WindowW);
    ASSERT_EQ(shot.Height, s.WindowH);
    EXPECT_EQ(Mismatches(shot, frame, int(s.BufferW), int(s.BufferH)), 0);
  }
}

// ---- No window at all ---------------------------------------------------------

TEST(SwapChainGpu, WithoutAWindowNothingIsShown) {
  DXGI_SWAP_CHAIN_DESC sd;
  sd.BufferDesc.Width = 16;
  sd.BufferDesc.Height = 8;
  sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sd.OutputWindow = 4242;  // no such window
  IDXGISwapChain* chain = nullptr;
  ID3D11Device* dev = nullptr;
  ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                          D3D11_SDK_VERSION, &sd, &chain, &dev, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(chain->Present(1, 0), S_OK);
  EXPECT_EQ(chain->LastPath, TPresentPath::None);
  EXPECT_EQ(chain->PresentCount, 1u);
  EXPECT_EQ(chain->Present(7, 0), DXGI_ERROR_INVALID_CALL);
  UINT w = 0, h = 0;
  std::vector<uint8_t> bgra;
  EXPECT_FALSE(ReadPresentedFrame(4242, w, h, bgra));
  chain->Release();
  dev->Release();
}

}  // namespace

}  // namespace in_d3d11SwapChainTest
