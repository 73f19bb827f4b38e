// Uploading one 512 x 512 texture tile of a large picture (lock, copy from
// the picture with its overlap, edge extension, upload) beside one
// glTextureSubImage2D of the same bytes into a texture of the same size.
// Both wait for the GL work to finish; the fastest run of several is the
// least disturbed on a shared machine.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstring>
#include <vector>

#include "imaging/SysPixelFormat.h"
#include "platform/d3d11/d3d11.h"
#include "render/Dev3DExt2.h"

namespace {

struct TPictureScene {
  TRef<TRendererDevice> device;
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();
  TRef<TTextureManager6> manager;
  TRef<TMultiTexture6> picture;
  TPictureScene() {
    device = Engine3D()->CreateOffscreenDevice(64, 64);
    screen->SetDevice(device.Get());
    manager = MakeRef<TTextureManager6>(screen.Get());
    TRef<TSysBitmap> b = CreateSysBitmap(2040, 2040, PixelFormatByName(u"A8R8G8B8"));
    for (int32_t y = 0; y < b->Height(); ++y)
      for (int32_t x = 0; x < b->Width(); ++x) {
        const uint32_t v = 0xFF000000u | static_cast<uint32_t>((x * 7) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x ^ y) & 0xFF);
        std::memcpy(b->ScanLine(y) + x * 4, &v, 4);
      }
    picture = MakeRef<TMultiTexture6>(manager.Get());
    picture->SetBitmap(b.Get(), false, {0, 0, b->Width(), b->Height()}, 1, 1, false, false);
  }
  ~TPictureScene() {
    picture.Reset();
    manager.Reset();
    screen.Reset();
    device.Reset();
  }
};

void TileUpload(benchmark::State& state, bool mips) {
  TPictureScene scene;
  if (!scene.screen->DeviceReady()) {
    state.SkipWithError("no off-screen device");
    return;
  }
  scene.picture->Mipmaps = mips;
  scene.picture->Prepare();
  // An interior tile: 512 x 512, every pixel from the picture.
  TTextureTile* tile = scene.picture->Tiles[5];
  d3d11::WaitIdle();
  for (auto _ : state) {
    tile->Dirty = true;
    tile->Uploaded = false;
    tile->GetTexture();
    d3d11::WaitIdle();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512 * 512 * 4);
}

void BM_TileUpload512(benchmark::State& state) { TileUpload(state, false); }
void BM_TileUpload512WithMips(benchmark::State& state) { TileUpload(state, true); }

void BM_GLTexSubImage512(benchmark::State& state) {
  TPictureScene scene;  // makes the context current
  if (!scene.screen->DeviceReady()) {
    state.SkipWithError("no off-screen device");
    return;
  }
  d3d11::WaitIdle();
  std::vector<uint8_t> bytes(512 * 512 * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31);
  GLuint tex = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &tex);
  glTextureStorage2D(tex, 1, GL_RGBA8, 512, 512);
  glFinish();
  for (auto _ : state) {
    glTextureSubImage2D(tex, 0, 0, 0, 512, 512, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
    glFinish();
  }
  glDeleteTextures(1, &tex);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512 * 512 * 4);
}

BENCHMARK(BM_GLTexSubImage512)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TileUpload512)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TileUpload512WithMips)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
