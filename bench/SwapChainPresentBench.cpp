// Present of a 1920 x 1080 swap chain on an X11 window: the back buffer
// blitted to the window's GL surface and swapped, read back into the
// window's shared-memory surface, and the path chosen by the renderer;
// beside the earlier way of reading every frame into a new buffer,
// converting it and putting it through the window's SDL surface. Needs an X server of at least 1920 x 1080
// in DISPLAY (e.g. `Xvfb :5 -screen 0 1920x1080x24`).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/d3d11/d3d11.h"
#include "platform/win32/winMessages.h"

namespace {

double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

constexpr int kW = 1920, kH = 1080;
const char16_t kClass[] = u"BenchPresentWindow";

win32::LRESULT PlainProc(win32::HWND hwnd, win32::UINT msg, win32::WPARAM wParam, win32::LPARAM lParam) {
  return win32::DefWindowProcW(hwnd, msg, wParam, lParam);
}

// One window and swap chain for the whole run (the GL context is the
// process's one); nullptr when there is no X server.
struct TPresentSetup {
  win32::HWND hwnd = 0;
  d3d11::IDXGISwapChain* chain = nullptr;
  d3d11::ID3D11Device* dev = nullptr;
  d3d11::ID3D11DeviceContext* ctx = nullptr;
};

TPresentSetup* Setup() {
  static TPresentSetup* setup = [] () -> TPresentSetup* {
    if (!std::getenv("DISPLAY")) return nullptr;
    setenv("SDL_VIDEODRIVER", "x11", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
    auto* s = new TPresentSetup;
    win32::WNDCLASSW wc;
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = kClass;
    win32::RegisterClassW(wc);
    s->hwnd = win32::CreateWindowExW(0, kClass, u"present", win32::WS_POPUP | win32::WS_VISIBLE, 0, 0, kW, kH, 0, 0, 0,
                                     nullptr);
    using namespace d3d11;
    DXGI_SWAP_CHAIN_DESC sd;
    sd.BufferDesc.Width = kW;
    sd.BufferDesc.Height = kH;
    sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    sd.OutputWindow = s->hwnd;
    if (!s->hwnd || D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                  D3D11_SDK_VERSION, &sd, &s->chain, &s->dev, nullptr, &s->ctx) != S_OK)
      return nullptr;
    std::vector<uint8_t> rgba(size_t{kW} * kH * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 / 4);
    ID3D11Texture2D* buffer = nullptr;
    s->chain->GetBuffer(0, IID::ID3D11Texture2D, reinterpret_cast<void**>(&buffer));
    s->ctx->UpdateSubresource(buffer, 0, nullptr, rgba.data(), kW * 4, 0);
    buffer->Release();
    s->chain->Present(0, 0);  // the frame tools read back
    return s;
  }();
  return setup;
}

// Present on each path: forced through the window's GL surface, forced
// through the read-back into the window's shared-memory surface, and as
// chosen by the renderer (the default). The chosen one should cost no more
// than the faster of the two.
void BM_Present(benchmark::State& state) {
  TPresentSetup* s = Setup();
  if (!s || !d3d11::GLWindowsAvailable()) {
    state.SkipWithError("needs an X server in DISPLAY");
    return;
  }
  const auto choice = static_cast<d3d11::TPresentChoice>(state.range(0));
  d3d11::SetPresentChoice(choice);
  s->chain->Present(0, 0);
  const d3d11::TPresentPath path = s->chain->LastPath;
  for (auto _ : state) s->chain->Present(0, 0);
  d3d11::WaitIdle();
  d3d11::SetPresentChoice(d3d11::TPresentChoice::Auto);
  const char* names[] = {"chosen", "GL window", "read-back"};
  state.SetLabel(std::string(names[state.range(0)]) + " -> " +
                 (path == d3d11::TPresentPath::GLWindow ? "GL window" : "read-back") + ", renderer " +
                 d3d11::GLRendererName());
}

// What Present did before: a new buffer per frame read from the GPU,
// converted into the SDL surface and put to the window.
void BM_PresentByReadBackAsBefore(benchmark::State& state) {
  TPresentSetup* s = Setup();
  if (!s) {
    state.SkipWithError("needs an X server in DISPLAY");
    return;
  }
  SDL_Window* window = win32::GetSDLWindow(s->hwnd);
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  for (auto _ : state) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    std::vector<uint8_t> pixels;
    d3d11::UINT w = 0, h = 0;
    if (!surface || !d3d11::ReadPresentedFrame(s->hwnd, w, h, pixels)) {
      state.SkipWithError("no frame to read");
      return;
    }
    SDL_ConvertPixels(std::min<int>(surface->w, int(w)), std::min<int>(surface->h, int(h)),
                      SDL_PIXELFORMAT_ARGB8888, pixels.data(), int(w * 4), surface->format->format, surface->pixels,
                      surface->pitch);
    SDL_UpdateWindowSurface(window);
    benchmark::DoNotOptimize(pixels.data());
  }
}

}  // namespace

// 1: forced GL window, 2: forced read-back, 0: chosen by the renderer.
BENCHMARK(BM_Present)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->Repetitions(5)
    ->ComputeStatistics("min", MinOf);
BENCHMARK(BM_PresentByReadBackAsBefore)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

BENCHMARK_MAIN();
