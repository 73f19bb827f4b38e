// gpu-probe OUT.png
//
// Draws a fixed test scene on the off-screen device and writes it as an
// RGBA PNG: row 1 every texture format (sampled, over a checkerboard),
// row 2 the three blend modes, row 3 the eight built-in pixel entries with
// a half-transparent tint, row 4 the sampler states (point, linear,
// anisotropic; wrap, clamp, mirror; a level-of-detail bias). Each cell is
// 64 x 64 pixels. Exit status: 0 written, 1 usage, 2 no device, 3 OUT not
// written.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/SysObj.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"
#include "render/DX11BuiltinShaders.h"
#include "render/DX11Wrapper.h"
#include "PngWrite.h"

namespace {

// Cells are square, so the picture is 512 x 256: eight columns of 64 pixels by four rows.
constexpr int32_t kCell = 64, kCols = 8, kRows = 4;
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Members are destroyed in reverse order of declaration, so the textures, vertex list and renderer
// drop their references before the device does, and the engine goes last. Keep that order when
// adding a member.
struct TProbe {
  TRef<T3DEngine> engine = EngineFactory()();
  TRef<TRendererDevice> device;
  TRef<T3DRenderer> r;
  TRef<T3DVertexList> list;
  TRef<T3DTexture> checker, gradient;

  // Two triangles with the same winding that span -1 to 1 on both axes, so under identity
  // transforms the quad fills whatever viewport is set. The v coordinate grows downwards, which
  // puts v0 at the top edge. The six vertices match the size of the shared list.
  static std::vector<TVertexParams> Quad(uint32_t color, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
    auto V = [&](float x, float y, float u, float v) {
      TVertexParams p;
      p.X = x;
      p.Y = y;
      p.Z = 0.5f;
      p.Tex[0] = {u, v};
      p.Color = color;
      return p;
    };
    return {V(-1, 1, u0, v0), V(1, -1, u1, v1), V(-1, -1, u0, v1), V(-1, 1, u0, v0), V(1, 1, u1, v0), V(1, -1, u1, v1)};
  }

  // The entry indexes the built-in shader table without a range check, so callers must pass an
  // existing one.
  TRef<TDrawOperator> Shader(int entry, uint8_t blend) {
    return r->CreateShader(BuiltinShaders()[static_cast<size_t>(entry)], blend, 1);
  }

  void Cell(int col, int row) { r->SetViewport({col * kCell, row * kCell, (col + 1) * kCell, (row + 1) * kCell}, 0, 1); }

  // All draws share one vertex list, rewritten here each time. Without a texture the list passed
  // on is empty and its count is 0, as the solid colour draws need.
  void Draw(const std::vector<TVertexParams>& v, TDrawOperator* s, T3DTexture* t = nullptr) {
    list->SetIndices(0, 2, 3);
    list->SetVertices(0, v, 0, 6);
    std::vector<T3DTexture*> tex;
    if (t) tex.push_back(t);
    r->DrawVertexList(tex, static_cast<int32_t>(tex.size()), list.Get(), s);
  }

  // Writes one mip level from a callback that returns a 32-bit value per texel. Only the first
  // bytes that fit the pixel format are copied, so on a little-endian machine a 16-bit format
  // takes the low half and an 8-bit one the low byte. The sizes given must be those of the level;
  // a failed lock leaves it unfilled.
  void Fill(T3DTexture* t, int32_t w, int32_t h, int32_t level, uint32_t (*f)(int32_t, int32_t, int32_t, int32_t)) {
    T3DSurface* s = t->GetSurface(level);
    TRef<TBitmap> b = s->Lock({0, 0, w, h}, false);
    if (!b) return;
    auto* sb = static_cast<TSysBitmap*>(b.Get());
    const int32_t bpp = sb->BytesPerPixel();
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = f(x, y, w, h);
        std::memcpy(sb->ScanLine(y) + x * bpp, &v, static_cast<size_t>(bpp));
      }
    s->Unlock(b);
  }

  // Leaves the viewport on the cell. The 8-texel checker repeats four times across 64 pixels, so a
  // texel covers 2 pixels and a square 8.
  void Background(int col, int row) {
    Cell(col, row);
    checker->SetAddressMode(0, 0);
    checker->SetFiltering(0);
    auto s = Shader(2, bmCopy);
    Draw(Quad(0xFFFFFFFFu, 0, 0, 4, 4), s.Get(), checker.Get());
  }

  // The buffer is sized and filled only on success; a renderer that is not initialized or a failed
  // read-back returns false.
  bool Run(std::vector<uint8_t>& rgba) {
    const int32_t W = kCell * kCols, H = kCell * kRows;
    device = engine->CreateOffscreenDevice(W, H);
    r = engine->CreateRenderer(device.Get(), {});
    if (!dynamic_cast<TDX11Renderer*>(r.Get())->Initialized) return false;
    list = r->CreateVertexList(6, false, 0);
    r->BeginScene();
    r->SetTransform(0, kIdentity);
    r->SetTransform(1, kIdentity);
    r->SetTransform(2, kIdentity);
    r->Clear({{0, 0, W, H}}, 1, 0xFF202020u, 0, 1);
    checker = r->CreateTexture(tfColor, {8, 8}, {8, 8}, false);
    Fill(checker.Get(), 8, 8, 0, [](int32_t x, int32_t y, int32_t, int32_t) {
      return ((x / 4 + y / 4) & 1) ? 0xFFC0C0C0u : 0xFF808080u;
    });
    gradient = r->CreateTexture(tfColor, {64, 64}, {64, 64}, false);
    // Alpha falls from 255 in the top row to 3 in the bottom one, while red gives way to blue from
    // right to left. At x = 32, y = 32 alpha is 127, and red 128 is stored as 128 * 127 / 255 =
    // 63.
    Fill(gradient.Get(), 64, 64, 0, [](int32_t x, int32_t y, int32_t, int32_t) {
      const uint32_t a = static_cast<uint32_t>(255 - y * 4), red = static_cast<uint32_t>(x * 4);
      // Premultiplied content, so the premultiplied entries read it right.
      return a << 24 | (red * a / 255) << 16 | ((255 - red) * a / 255);
    });
    // Row 0: formats.
    auto copy = Shader(2, bmAlpha);
    const uint8_t sampled[3] = {tfColor, tfAlpha8, tfRGB565};
    for (int i = 0; i < 3; ++i) {
      Background(i, 0);
      TRef<T3DTexture> t = r->CreateTexture(sampled[i], {16, 16}, {16, 16}, false);
      // One value serves all three formats. For x = 5, y = 3 it is 0x5030F80A: the 32-bit format
      // takes all of it, RGB565 takes 0xF80A (full red, some blue) and the 8-bit format takes
      // 0x0A.
      Fill(t.Get(), 16, 16, 0, [](int32_t x, int32_t y, int32_t, int32_t) {
        return static_cast<uint32_t>((x * 16) << 24 | (y * 16) << 16 | 0x80 << 8 | 0xF800 | x * 2);
      });
      Cell(i, 0);
      Draw(Quad(0xFFFFFFFFu), copy.Get(), t.Get());
    }
    const uint8_t targets[4] = {tfTarget, tfTargetPremul, tfTargetPremulAlt, tfTargetWide};
    auto solid = Shader(9, bmCopy);
    for (int i = 0; i < 4; ++i) {
      Background(3 + i, 0);
      TRef<T3DTexture> t = r->CreateTexture(targets[i], {32, 32}, {32, 32}, false);
      // The background has to be drawn before this switch, while the back buffer is still the
      // target.
      r->SetRenderTarget(t->GetSurface(0), false);
      r->SetViewport({0, 0, 32, 32}, 0, 1);
      // Blue rises by 0x40 per format, which tells the four cells apart: 0, 0x40, 0x80, 0xC0.
      r->Clear({{0, 0, 32, 32}}, 1, 0x80FF8000u + static_cast<uint32_t>(i) * 0x40, 0, 1);
      r->SetViewport({8, 8, 24, 24}, 0, 1);
      Draw(Quad(0xFF0040FFu), solid.Get());
      // The texture must stop being the target before it is sampled, and the viewport set for it
      // must be replaced by the cell's.
      r->SetRenderTarget(nullptr, false);
      Cell(3 + i, 0);
      Draw(Quad(0xFFFFFFFFu), copy.Get(), t.Get());
    }
    // Row 1: blend modes of a half-transparent orange.
    for (int m = 0; m < 3; ++m) {
      Background(m, 1);
      Cell(m, 1);
      auto s = Shader(9, static_cast<uint8_t>(m));
      // Mode 1 gets the same orange with its colour already multiplied by alpha: 0xFF becomes 0x80
      // and 0x80 becomes 0x40.
      Draw(Quad(m == 1 ? 0x80804000u : 0x80FF8000u), s.Get());
    }
    // Row 2: built-in pixel entries 2..9 over the gradient.
    for (int e = 2; e <= 9; ++e) {
      Background(e - 2, 2);
      Cell(e - 2, 2);
      // The blend mode has to match what the entry puts out: 3, 4 and 5 are blended as
      // premultiplied, the others as straight alpha.
      auto s = Shader(e, e == 3 || e == 4 || e == 5 ? bmPremultiplied : bmAlpha);
      gradient->SetFiltering(1);
      Draw(Quad(0xC0FF8080u), s.Get(), gradient.Get());
    }
    // Row 3: sampler states on a 4 x 4 texture shown from -0.5 to 1.5.
    TRef<T3DTexture> small = r->CreateTexture(tfColor, {4, 4}, {4, 4}, true);
    Fill(small.Get(), 4, 4, 0, [](int32_t x, int32_t y, int32_t, int32_t) {
      return ((x + y) & 1) ? 0xFFFF0000u : 0xFF0000FFu;
    });
    // Levels 1 and 2 have plain colours absent from level 0, so green or yellow in a cell shows
    // that a smaller level was sampled.
    Fill(small.Get(), 2, 2, 1, [](int32_t, int32_t, int32_t, int32_t) { return 0xFF00FF00u; });
    Fill(small.Get(), 1, 1, 2, [](int32_t, int32_t, int32_t, int32_t) { return 0xFFFFFF00u; });
    struct {
      uint8_t filter, address, aniso;
      float bias;
    } samplers[8] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 0},
                     {0, 2, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 1}, {1, 0, 0, 2}};
    auto plain = Shader(2, bmCopy);
    // All four settings are written for each cell because the cells share one texture, and a value
    // left out would carry over from the cell before. No background is needed, as the copy blend
    // overwrites the cell.
    for (int i = 0; i < 8; ++i) {
      Cell(i, 3);
      small->SetFiltering(samplers[i].filter);
      small->SetAddressMode(samplers[i].address, samplers[i].address);
      small->SetIntParam(samplers[i].aniso);
      small->SetFloatParam(samplers[i].bias);
      // The range spans two texture widths in 64 pixels, so the outer 16 pixels on each side lie
      // outside 0 to 1 and show the address mode.
      Draw(Quad(0xFFFFFFFFu, -0.5f, -0.5f, 1.5f, 1.5f), plain.Get(), small.Get());
    }
    r->EndScene();
    T3DSurface* bb = nullptr;
    r->GetBackBuffer(bb);
    auto bmp = CreateSysDirectBitmap(W, H, PixelFormatByName(u"A8R8G8B8"));
    if (!bb->CopyToBitmap(bmp.Get())) return false;
    rgba.resize(static_cast<size_t>(W) * H * 4);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const uint8_t* p = bmp->ScanLine(y) + x * 4;
        uint8_t* o = &rgba[(static_cast<size_t>(y) * W + x) * 4];
        // A8R8G8B8 lies in memory as blue, green, red, alpha, so red and blue change places for
        // the PNG.
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
        o[3] = p[3];
      }
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc != 2) {
    std::fprintf(stderr, "usage: gpu-probe OUT.png\n");
    return 1;
  }
  std::vector<uint8_t> rgba;
  {
    // The inner block releases the device and its resources before the PNG is encoded; only the
    // pixel buffer outlives it.
    TProbe probe;
    if (!probe.Run(rgba)) {
      std::fprintf(stderr, "gpu-probe: no off-screen device\n");
      return 2;
    }
  }
  std::vector<uint8_t> png;
  if (!pngwrite::EncodePng(kCell * kCols, kCell * kRows, rgba, png)) return 3;
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // A file that failed to open also fails the write, so this one test covers both.
  if (!out) {
    std::fprintf(stderr, "gpu-probe: cannot write %s\n", argv[1]);
    return 3;
  }
  return 0;
}
