/*
 * Turns quads and triangles in drawing units into batched draw calls on the renderer that the
 * engine factory supplies. A draw method opens a batch with SetTextures, appends triangles with
 * DrawQuadEx and ends with Flush, which creates and fills missing engine textures, picks a shader
 * and draws. Objects enter themselves in the screen's list, so that DeviceLost can make them drop
 * their device resources before the renderer goes; textures come back on their next use, shaders
 * in the next outermost BeginScene that finds the device ready. SetView builds the matrices that
 * all batches share, and the same product lets watches record which pixels a batch may have
 * touched. Drawing belongs between BeginScene and EndScene, which may nest: only the outermost
 * pair reaches the renderer.
 */
#include "render/Dev3DApp2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/SysLock.h"
#include "foundation/ovBitUtils.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "imaging/SysPixelFormat.h"
#include "render/DX11BuiltinShaders.h"

// ---- Engine and projections

T3DEngine* Engine3D() {
  // The mutex makes the first calls from several threads agree on one engine. While no factory is
  // registered the result is null and nothing is remembered, so a later call tries again.
  static std::mutex lock;
  static TRef<T3DEngine> engine;
  std::lock_guard g(lock);
  if (!engine && EngineFactory()) engine = EngineFactory()();
  return engine.Get();
}

// Factor between a point's own Z and the depth used for projection. SetView puts CameraK /
// LogicalSize.Y into its first matrix, and TransformToPlane divides by it to go the other way.
const double CameraK = 0.5773502691896257;

// Follows the line from the camera c through p to the plane Z = 0, so a point with Z = 0 projects
// onto itself. The camera's Z is already in scaled depth, while p.Z still has to be multiplied by
// k. With c = (0, 0, -10), k = 1 and p = (5, 0, 10), d is 20 and X becomes -5 * -10 / 20 = 2.5.
TFloatPoint ProjectPoint(const T3DPoint& p, const T3DPoint& c, double k) {
  const double d = p.Z * k - c.Z;
  // A point level with the camera would divide by zero; the large fixed factor sends it far away
  // but keeps the result finite.
  const double f = std::fabs(d) < 1e-6 ? 1000000.0 : 1.0 / d;
  return {static_cast<float>((c.X - p.X) * c.Z * f + c.X), static_cast<float>((c.Y - p.Y) * c.Z * f + c.Y)};
}

// Inverse of ProjectPoint for points of the plane through O spanned by X and Y: it cuts the line
// from the camera through screen point s with that plane. (A, V, W) is the cross product of X and
// Y, with its first two parts scaled by k. The Z it returns is therefore scaled depth, k times the
// plane's own Z, which is the form TransformToPlane expects.
void UnprojectToPlane(T3DPoint& out, TFloatPoint s, const TPlane3D& pl, const T3DPoint& c, double k) {
  OV_ASSERT(c.Z != 0, u"  Camera.Z = 0  ");
  const T3DPoint &X = pl.X, &Y = pl.Y, &O = pl.O;
  const double A = (static_cast<double>(X.Y) * Y.Z - static_cast<double>(X.Z) * Y.Y) * k;
  const double V = (static_cast<double>(X.Z) * Y.X - static_cast<double>(X.X) * Y.Z) * k;
  const double W = static_cast<double>(X.X) * Y.Y - static_cast<double>(X.Y) * Y.X;
  double B = (s.Y - c.Y) / (-c.Z) * V + (s.X - c.X) / (-c.Z) * A + W;
  if (std::fabs(B) < 1e-6) B = 1e-6;
  const double t = (O.Z * W * k + (O.Y - s.Y) * V + (O.X - s.X) * A) / B;
  out.Z = static_cast<float>(t);
  out.X = static_cast<float>((s.X - c.X) * (t - c.Z) / (-c.Z) + c.X);
  out.Y = static_cast<float>((s.Y - c.Y) * (t - c.Z) / (-c.Z) + c.Y);
}

// Expresses a point given in scaled depth in the coordinates of the basis. The result tells
// whether its third coordinate is negative, which is how DrawTransformedQuad learns from which
// side the camera sees the quad.
bool TransformToPlane(const TBasis3D& basis, const T3DPoint& point, T3DPoint& out) {
  T3DPoint p = point;
  p.Z = static_cast<float>(p.Z / CameraK);
  out = PointToBasis3D(basis, p);
  return out.Z < 0;
}

// ---- Listeners

TScreenEvent::TScreenEvent(T3DScreen* screen) : Screen(screen) {
  // The listener becomes the head of the screen's singly linked list without the screen taking a
  // reference, so it has to unlink itself in Dispose.
  if (Screen) {
    Next = Screen->Listeners;
    Screen->Listeners = this;
  }
}

void TScreenEvent::Notify(int32_t code, int64_t arg) {
  if (Callback) Callback(UserData, Screen, code, arg);
}

void TScreenEvent::Dispose() {
  if (Screen) {
    // Walking the address of each link instead of the nodes lets the head and inner entries be
    // unlinked by the same assignment. A listener already detached by T3DScreen::Dispose has a
    // null Screen and skips this.
    TScreenEvent** p = &Screen->Listeners;
    while (*p && *p != this) p = &(*p)->Next;
    if (*p) *p = Next;
    Screen = nullptr;
    Next = nullptr;
  }
  TRefObject::Dispose();
}

// The draw device owns the messenger, so its disposal signals that the device is going away and
// the screen must forget both pointers. T3DScreen::Dispose clears Screen beforehand, and then
// nothing is written back.
void TDeviceKilledMessenger::Dispose() {
  if (Screen) {
    Screen->Device = nullptr;
    Screen->Messenger = nullptr;
    Screen = nullptr;
  }
  TRefObject::Dispose();
}

// ---- T3DObject

T3DObject::T3DObject(T3DScreen* screen) : Screen(screen) {
  OV_ASSERT(screen != nullptr, u"Screen not assigned");
  // Each object keeps its own reference to the lock, because it may outlive the screen and still
  // locks in its own Dispose.
  ScreenLock = screen->Lock;
  std::lock_guard g(*ScreenLock);
  // Index mirrors the object's position in Objects, which lets Dispose remove it without a search.
  // Whoever moves an entry must update its Index.
  Index = static_cast<int32_t>(screen->Objects.size());
  screen->Objects.push_back(this);
}

void T3DObject::Dispose() {
  // Called here rather than in a destructor, so that the virtual call still reaches the derived
  // class's version.
  ReleaseDeviceObjects();
  {
    std::lock_guard g(*ScreenLock);
    if (Screen) {
      auto& list = Screen->Objects;
      if (Index >= 0 && static_cast<size_t>(Index) < list.size() && list[static_cast<size_t>(Index)] == this) {
        // Removal by swapping: the last object takes the free place, so order is not kept. Taking
        // a out of [a, b, c] gives [c, b], and c's Index becomes 0. When this object is itself the
        // last, it is written onto its own place and then popped.
        T3DObject* last = list.back();
        list[static_cast<size_t>(Index)] = last;
        last->Index = Index;
        list.pop_back();
      } else {
        OV_FAIL(FromUTF8(ClassName()) + u" Index in T3DScreen.ObjList mismatch");
      }
      Screen = nullptr;
    }
  }
  // Dropped only after the guard's block has ended: this may be the last reference, and the guard
  // must unlock a mutex that still exists.
  ScreenLock.Reset();
  TRefObject::Dispose();
}

// ---- TCustomTexture

TCustomTexture::TCustomTexture(T3DScreen* screen) : T3DObject(screen) {}

// Uploaded is cleared together with the texture, so that the next GetTexture fills the new one.
void TCustomTexture::ReleaseDeviceObjects() {
  Uploaded = false;
  EngineTexture.Reset();
}

// The engine texture has power-of-two sides of at least 32, while the picture keeps its own size
// inside it. If a width of 100 gets a side of 128, InvTexWidth is 1/128 and MapTexCoord turns
// texel 100 into 0.78125. A side of zero or less gives a texture side of 0, for which GetTexture
// creates nothing.
void TCustomTexture::SetSize(int32_t width, int32_t height) {
  if (width == Width && height == Height) return;
  ReleaseDeviceObjects();
  Width = width;
  Height = height;
  auto side = [](int32_t v, int32_t& tex, double& inv) {
    const int64_t n = v <= 0 ? 0 : NextPowerOfTwo(static_cast<uint32_t>(v));
    if (n <= 0) {
      tex = 0;
      inv = 0;
    } else {
      tex = static_cast<int32_t>(std::max<int64_t>(n, 32));
      inv = 1.0 / tex;
    }
  };
  side(width, TexWidth, InvTexWidth);
  side(height, TexHeight, InvTexHeight);
}

void TCustomTexture::SetFormat(uint8_t format) {
  ReleaseDeviceObjects();
  Format = format;
}

void TCustomTexture::SetMipmaps(bool on) {
  if (on == Mipmaps) return;
  // Only the first switch to mipmaps drops an uploaded texture, since that one was made without
  // levels. HadMipmaps stays set from then on, so later switches keep the engine texture and just
  // change what Flush reads from Mipmaps.
  if (!HadMipmaps && Uploaded) ReleaseDeviceObjects();
  HadMipmaps = HadMipmaps || on;
  Mipmaps = on;
}

void TCustomTexture::SetPremultiplied(bool value) {
  Premultiplied = value;
  if (EngineTexture) EngineTexture->Premultiplied = value;
}

void TCustomTexture::MapTexCoord(TVertexParams& vertex, double u, double v, int32_t slot) const {
  vertex.Tex[slot] = {static_cast<float>(u * InvTexWidth), static_cast<float>(v * InvTexHeight)};
}

// Creates the engine texture on first use and fills it if that is still due. It answers null for
// an empty size or a device that is not ready. If a level could not be locked the texture is still
// returned, and the next call tries the upload again.
T3DTexture* TCustomTexture::GetTexture() {
  if (!EngineTexture && TexWidth > 0 && TexHeight > 0) {
    if (Screen && Screen->DeviceReady()) {
      EngineTexture = Screen->Renderer->CreateTexture(Format, {Width, Height}, {TexWidth, TexHeight}, Mipmaps);
      if (EngineTexture) EngineTexture->Premultiplied = Premultiplied;
      Uploaded = false;
    }
  }
  if (EngineTexture && !Uploaded) UploadBitmap();
  return EngineTexture.Get();
}

// Clips the rectangle to the texture's level 0 sides and locks it with the rows counted from the
// bottom edge. In a texture 128 high, rows 0 to 100 are requested as 28 to 128. Null means an
// empty rectangle, no engine texture or no such level; otherwise the caller has to unlock the
// surface of the same level.
TRef<TBitmap> TCustomTexture::LockLevel(const TRect& rect, int32_t level) {
  const TRect r{std::max(rect.Left, 0), std::max(rect.Top, 0), std::min(rect.Right, TexWidth),
                std::min(rect.Bottom, TexHeight)};
  if (r.Right <= r.Left || r.Bottom <= r.Top || !EngineTexture) return nullptr;
  T3DSurface* s = EngineTexture->GetSurface(level);
  if (!s) return nullptr;
  return s->Lock({r.Left, TexHeight - r.Bottom, r.Right, TexHeight - r.Top}, false);
}

void TCustomTexture::UploadBitmap() {
  if (Uploaded) return;
  // Set before the filling, so a FillTexture that asks for this texture again does not start a
  // second upload. A failed lock sets it back.
  Uploaded = true;
  // Render targets get their content by being drawn into, so there is no picture to upload.
  if (Format == tfTarget || Format == tfTargetPremul || Format == tfTargetPremulAlt || Format == tfTargetWide)
    return;
  const int32_t levels = EngineTexture->GetLevelCount();
  OV_ASSERT(levels <= 16, u"Too many mip levels");
  // Levels stay locked until all are written, because each one is reduced from the memory of the
  // level before it.
  std::vector<TRef<TBitmap>> locked;
  TRef<TSysBitmapPrem> prem;
  for (int32_t L = 0; L < levels; ++L) {
    const int32_t w = std::max(Width >> L, 1);
    // The region has the level's height and ends at the picture's bottom. For Height 100, level 2
    // covers rows 75 to 100, which is 25 rows. Once the shift reaches 0, the minimum with Height -
    // 1 still leaves one row, as the maximum does for the width.
    const TRect region{0, std::min(Height - 1, Height - (Height >> L)), w, Height};
    TRef<TBitmap> b = LockLevel(region, L);
    if (!b) {
      Uploaded = false;
      break;
    }
    auto* sb = static_cast<TSysBitmap*>(b.Get());
    if (L == 0) {
      if (Premultiplied) {
        OV_ASSERT(sb->PixelFormat()->BitsPerPixel == 32, u"Premultiplied level is not 32 bits");
        // A second bitmap object over the locked level's own scan lines and pitch: what
        // FillTexture draws through it lands directly in the memory that is uploaded. It is
        // therefore let go only after the unlocking.
        prem = TRef<TSysBitmapPrem>::Adopt(
            new TSysBitmapPrem(sb->Size(), PixelFormatByName(u"A8r8g8b8"), sb->ScanLines(), sb->Pitch()));
        FillTexture(prem.Get());
      } else {
        FillTexture(sb);
      }
    } else {
      DownsampleMipLevel(sb, static_cast<TSysBitmap*>(locked.back().Get()));
    }
    locked.push_back(std::move(b));
  }
  // The loop above stops at the first level it cannot lock, so the index in this list equals the
  // level number, and a partial upload unlocks just the levels it had taken.
  for (int32_t L = static_cast<int32_t>(locked.size()) - 1; L >= 0; --L)
    EngineTexture->GetSurface(L)->Unlock(locked[static_cast<size_t>(L)]);
  prem.Reset();
}

void TCustomTexture::Commit() {
  if (T3DTexture* t = GetTexture()) t->Commit();
}

void TCustomColoringTexture::ReleaseDeviceObjects() { EngineTexture.Reset(); }

// ---- TShader

TShader::TShader(T3DScreen* screen, const TByteString& code, int32_t blend, int32_t registers)
    : T3DObject(screen), Code(code), Blend(blend), Registers(registers) {
  // Without a ready device EngineShader stays empty, and BeginScene calls Remake once the device
  // becomes ready.
  if (screen->DeviceReady())
    EngineShader = screen->Renderer->CreateShader(Code, static_cast<uint8_t>(Blend & 0xFF), Registers);
}

void TShader::ReleaseDeviceObjects() { EngineShader.Reset(); }

void TShader::Remake() {
  EngineShader.Reset();
  if (Screen && Screen->DeviceReady())
    EngineShader = Screen->Renderer->CreateShader(Code, static_cast<uint8_t>(Blend & 0xFF), Registers);
}

// ---- Mip levels

namespace {

// Bilinear scaling of 32-bit pixels, each channel separately, sampling at
// pixel centres with edges clamped.
void ScaleBilinear32(TSysBitmap* dst, TSysBitmap* src) {
  // Source positions are computed from pixel centres. Reducing 5 pixels to 2 gives fx = 2.5, so
  // the two target pixels sample at 0.75 and 3.25; the second mixes source pixel 3 at weight 0.75
  // with pixel 4 at 0.25.
  const int32_t dw = dst->Width(), dh = dst->Height(), sw = src->Width(), sh = src->Height();
  const double fx = static_cast<double>(sw) / dw, fy = static_cast<double>(sh) / dh;
  for (int32_t y = 0; y < dh; ++y) {
    const double sy = std::clamp((y + 0.5) * fy - 0.5, 0.0, static_cast<double>(sh - 1));
    const int32_t y0 = static_cast<int32_t>(sy), y1 = std::min(y0 + 1, sh - 1);
    const double wy = sy - y0;
    uint8_t* out = dst->ScanLine(y);
    for (int32_t x = 0; x < dw; ++x) {
      const double sx = std::clamp((x + 0.5) * fx - 0.5, 0.0, static_cast<double>(sw - 1));
      const int32_t x0 = static_cast<int32_t>(sx), x1 = std::min(x0 + 1, sw - 1);
      const double wx = sx - x0;
      for (int c = 0; c < 4; ++c) {
        const double a = src->ScanLine(y0)[x0 * 4 + c] * (1 - wx) + src->ScanLine(y0)[x1 * 4 + c] * wx;
        const double b = src->ScanLine(y1)[x0 * 4 + c] * (1 - wx) + src->ScanLine(y1)[x1 * 4 + c] * wx;
        out[x * 4 + c] = static_cast<uint8_t>(std::lround(std::clamp(a * (1 - wy) + b * wy, 0.0, 255.0)));
      }
    }
  }
}

}  // namespace

// Makes one mip level from the next larger one. When the source is exactly twice as large both
// ways, each target pixel is the average of four, rounded down: 10, 11, 12 and 12 add up to 45 and
// give 11. Other shapes, such as a width of 5 going to 2 or a height that stays at 1, go through
// the bilinear scaler.
void DownsampleMipLevel(TSysBitmap* destination, TSysBitmap* source) {
  OV_ASSERT(destination && source, u"Mip level missing");
  OV_ASSERT(destination->PixelFormat() == source->PixelFormat(), u"Mip levels of different formats");
  OV_ASSERT(source->PixelFormat() == PixelFormatByName(u"A8R8G8B8") ||
                source->PixelFormat() == PixelFormatByName(u"A8r8g8b8"),
            u"Mip level not 32 bits");
  const int32_t w = destination->Width(), h = destination->Height();
  if (source->Width() == 2 * w && source->Height() == 2 * h) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* r0 = source->ScanLine(2 * y);
      const uint8_t* r1 = source->ScanLine(2 * y + 1);
      uint8_t* out = destination->ScanLine(y);
      int32_t x = 0;
#if defined(__SSE2__)
      // Four pixels at a time, the same sums in 16 bits.
      const __m128i zero = _mm_setzero_si128();
      // One target pixel takes eight source bytes per row, hence x * 8 for reading and x * 4 for
      // writing. Each round reads eight pixels from both rows.
      for (; x + 4 <= w; x += 4) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x * 8));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x * 8 + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x * 8));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x * 8 + 16));
        // Widening the bytes to 16 bits leaves room for the sum of four, at most 1020. s0 to s3
        // hold the vertical sums, two source pixels in each.
        const __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
        const __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
        const __m128i s2 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
        const __m128i s3 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
        // s0 holds source columns 0 and 1, s1 columns 2 and 3. The low halves pair 0 with 2 and
        // the high halves 1 with 3, so one addition gives 0 + 1 and 2 + 3.
        const __m128i t01 = _mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
        const __m128i t23 = _mm_add_epi16(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4),
                         _mm_packus_epi16(_mm_srli_epi16(t01, 2), _mm_srli_epi16(t23, 2)));
      }
#endif
      // Finishes the up to three pixels left over by the vector loop, or handles the whole row
      // where SSE2 is not available.
      for (; x < w; ++x)
        for (int c = 0; c < 4; ++c)
          out[x * 4 + c] = static_cast<uint8_t>(
              (r0[x * 8 + c] + r0[x * 8 + 4 + c] + r1[x * 8 + c] + r1[x * 8 + 4 + c]) >> 2);
    }
    return;
  }
  ScaleBilinear32(destination, source);
}

// ---- TVertexBuffer

void TVertexBuffer::ReleaseDeviceObjects() {
  // Triangles not yet drawn are discarded. Capacity is kept on purpose of the next SetTextures,
  // which reserves that size again when it finds no vertex list.
  VertexList.Reset();
  Textures.clear();
  Vertices.clear();
  TextureCount = Limit = Count = 0;
}

// Pending triangles are drawn first, because the list they were counted for may be replaced. A
// list that is large enough is reused with a lower Limit: with room for 18, a request for 2 keeps
// the list and starts a new batch after 2 triangles. Without a renderer VertexList stays null and
// DrawQuadEx drops its triangles.
void TVertexBuffer::Reserve(int32_t triangles, int32_t stages) {
  Flush();
  if (VertexList && Capacity >= triangles) {
    Limit = triangles;
    return;
  }
  VertexList.Reset();
  Capacity = Limit = triangles;
  if (Screen && Screen->Renderer) VertexList = Screen->Renderer->CreateVertexList(3 * triangles, true, stages);
}

// Begins a batch, drawing whatever the previous one still held with its own textures. The vertex
// array is resized here each time because Flush empties it.
void TVertexBuffer::SetTextures(TListView<TCustomTexture*> textures, int32_t count) {
  if (VertexList)
    Flush();
  else
    Reserve(Capacity != 0 ? Capacity : 1024, count);
  Vertices.resize(static_cast<size_t>(3 * Capacity));
  OV_ASSERT(count >= 0 && static_cast<size_t>(count) <= textures.size(), u"SetTextures: too few textures");
  Textures.assign(textures.begin(), textures.begin() + count);
  TextureCount = count;
}

// Appends a single triangle; callers build a quad from two calls. Coordinates are in texels, one
// per stage for each corner, and are scaled by the texture of that stage, so each of the first
// count textures must be assigned.
void TVertexBuffer::DrawQuadEx(const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3,
                               const std::vector<TFloatPoint>& tc1, const std::vector<TFloatPoint>& tc2,
                               const std::vector<TFloatPoint>& tc3, uint32_t c1, uint32_t c2, uint32_t c3,
                               int32_t count) {
  if (!Screen || !Screen->DeviceReady()) return;
  OV_ASSERT(tc1.size() >= static_cast<size_t>(std::max(count, 0)) &&
                tc2.size() >= static_cast<size_t>(std::max(count, 0)) &&
                tc3.size() >= static_cast<size_t>(std::max(count, 0)),
            u"DrawQuadEx: too few coordinates");
  OV_ASSERT(count < 8, u"DrawQuadEx: too many stages");
  OV_ASSERT(TextureCount >= count, u"DrawQuadEx: more stages than textures");
  if (!VertexList) return;
  // A full batch is drawn and continued with the same textures. They are copied first because
  // Flush clears the list that SetTextures would otherwise read from.
  if (Count >= Limit) {
    OV_ASSERT(TextureCount <= 1, u"DrawQuadEx: a batch of several textures outgrew its limit");
    KeptTextures.assign(Textures.begin(), Textures.end());
    const int32_t n = TextureCount;
    const bool coloured = Coloured;
    Flush();
    SetTextures(KeptTextures, n);
    Coloured = coloured;
  }
  // A batch begun without SetTextures has no vertex array yet.
  if (Vertices.size() < static_cast<size_t>(3 * Capacity)) Vertices.resize(static_cast<size_t>(3 * Capacity));
  TVertexParams* v = &Vertices[static_cast<size_t>(3 * Count)];
  const T3DPoint* pts[3] = {&p1, &p2, &p3};
  const std::vector<TFloatPoint>* tcs[3] = {&tc1, &tc2, &tc3};
  const uint32_t cols[3] = {c1, c2, c3};
  for (int k = 0; k < 3; ++k) {
    v[k].X = pts[k]->X;
    v[k].Y = pts[k]->Y;
    v[k].Z = pts[k]->Z;
    v[k].Color = cols[k];
    // An untextured vertex carries its own position as coordinate, so the slot holds defined
    // values.
    if (count < 1) {
      v[k].Tex[0] = {pts[k]->X, pts[k]->Y};
    } else {
      for (int32_t i = 0; i < count; ++i)
        Textures[static_cast<size_t>(i)]->MapTexCoord(v[k], (*tcs[k])[static_cast<size_t>(i)].X,
                                                     (*tcs[k])[static_cast<size_t>(i)].Y, i);
    }
  }
  ++Count;
}

namespace {

// True when some triangle of the batch shows texture slot 0 minified, turned
// or out of the screen plane: only there does anisotropic filtering help.
// Software renderers blur even a picture drawn texel for pixel under it, so
// a batch that maps texels 1:1 (or larger) onto the axes is sampled without.
bool NeedsAnisotropy(const std::vector<TVertexParams>& v, int32_t count, const TCustomTexture& t, double zoomX,
                     double zoomY) {
  constexpr double eps = 1e-3;
  for (int32_t k = 0; k < count; ++k) {
    const TVertexParams* p = &v[static_cast<size_t>(3 * k)];
    if (p[0].Z != 0 || p[1].Z != 0 || p[2].Z != 0) return true;
    // Texels and pixels of the two edges from the first corner.
    const double tu1 = (p[1].Tex[0].X - p[0].Tex[0].X) * t.TexWidth, tv1 = (p[1].Tex[0].Y - p[0].Tex[0].Y) * t.TexHeight;
    const double tu2 = (p[2].Tex[0].X - p[0].Tex[0].X) * t.TexWidth, tv2 = (p[2].Tex[0].Y - p[0].Tex[0].Y) * t.TexHeight;
    const double px1 = (p[1].X - p[0].X) * zoomX, py1 = (p[1].Y - p[0].Y) * zoomY;
    const double px2 = (p[2].X - p[0].X) * zoomX, py2 = (p[2].Y - p[0].Y) * zoomY;
    const double det = tu1 * tv2 - tu2 * tv1;
    // Written as a negated comparison so that a NaN determinant is skipped too.
    if (!(std::fabs(det) > 1e-9)) continue;  // a degenerate triangle shows nothing
    // Pixels per texel: the matrix J with (px, py) = J (tu, tv).
    const double j00 = (px1 * tv2 - px2 * tv1) / det, j01 = (px2 * tu1 - px1 * tu2) / det;
    const double j10 = (py1 * tv2 - py2 * tv1) / det, j11 = (py2 * tu1 - py1 * tu2) / det;
    // A picture shown texel for pixel gives the unit matrix and needs no anisotropy. At half size
    // j00 is 0.5, and turned by 45 degrees j01 is about 0.7 in size; both answer true. Absolute
    // values are compared, so mirroring does not count as turning.
    if (!(std::fabs(j01) < eps && std::fabs(j10) < eps && std::fabs(j00) > 1 - eps && std::fabs(j11) > 1 - eps))
      return true;
  }
  return false;
}

}  // namespace

// Draws the batch in one call and leaves it empty, also when there is no device or vertex list to
// draw with. The noting, the vertex upload and the choice of filter all read Vertices, so clearing
// comes last.
void TVertexBuffer::Flush() {
  auto empty = [this] {
    Textures.clear();
    Vertices.clear();
    TextureCount = Count = 0;
  };
  if (!VertexList || !Screen || !Screen->DeviceReady() || Count == 0) {
    empty();
    return;
  }
  T3DRenderer* r = Screen->Renderer.Get();
  Screen->NoteTriangles(Vertices, Count);
  VertexList->SetVertices(0, Vertices, 0, 3 * Count);
  VertexList->SetIndices(0, Count, 3);
  std::vector<T3DTexture*>& engine = EngineTextures;
  engine.assign(static_cast<size_t>(TextureCount), nullptr);
  bool anyPremul = false;
  const bool anisotropy = TextureCount > 0 && Textures[0] &&
                          NeedsAnisotropy(Vertices, Count, *Textures[0], Screen->ZoomX, Screen->ZoomY);
  for (int32_t i = 0; i < TextureCount; ++i) {
    TCustomTexture* t = Textures[static_cast<size_t>(i)];
    // May create and upload the texture at this point. If there is none its stage stays null, and
    // the batch is still drawn.
    T3DTexture* e = t ? t->GetTexture() : nullptr;
    engine[static_cast<size_t>(i)] = e;
    if (!e) continue;
    anyPremul = anyPremul || e->Premultiplied;
    e->SetAddressMode(1, 1);
    e->SetFiltering(t->Nearest ? 0 : 1);
    e->SetIntParam(t->Mipmaps && anisotropy ? 1 : 0);
    e->SetFloatParam(static_cast<float>(t->LodBias));
  }
  if (TextureCount > 0) {
    const int combination = Coloured || anyPremul ? 7 : TextureCount == 1 ? 5 : 1;
    const bool premul = engine[0] && engine[0]->Premultiplied;
    // Slots 0 to 2 serve a premultiplied first texture and slots 3 to 5 a plain one. One plain,
    // uncoloured texture gives combination 5 and slot 4; with Coloured set it gives 7 and slot 3.
    // A premultiplied first texture also sets anyPremul, so it lands on slot 0.
    const int slot = (premul ? 0 : 3) + (combination == 7 ? 0 : combination == 5 ? 1 : 2);
    TShader* s = Screen->CombineShader(slot);
    r->DrawVertexList(engine, TextureCount, VertexList.Get(), s->EngineShader.Get());
  } else {
    TShader* s = Screen->CombineShader(6);
    r->DrawVertexList({}, 0, VertexList.Get(), s->EngineShader.Get());
  }
  empty();
}

// ---- T3DScreen

int32_t T3DScreen::FrameIntervalOf(int32_t rate) {
  if (rate < 1) rate = 60;
  if (rate <= 60) return 15;
  return std::max(1, 1000 / rate - 1);
}

// Lock has to exist before the body runs, because the buffers made there take the screen's lock
// when they register.
T3DScreen::T3DScreen() : Lock(MakeRef<TCriticalSection>()), Clock(MsecSinceStart), Sleep(SysSleep) {
  GridBuffer = new TVertexBuffer(this);
  QuadBuffer = new TVertexBuffer(this);
  MinFrameInterval = FrameIntervalOf(ScreenInfoHook()().RefreshRate);
}

// Makes the shader of a slot on first use and keeps the screen's reference until Dispose. Slots 0
// to 2 blend as premultiplied, slots 3 to 6 by alpha; slot 6 is the one Flush uses without
// textures.
TShader* T3DScreen::CombineShader(int32_t slot) {
  static const int kEntry[7] = {3, 4, 5, 6, 7, 8, 9};
  TShader*& s = CombineShaders[static_cast<size_t>(slot)];
  if (!s)
    s = new TShader(this, BuiltinShaders()[static_cast<size_t>(kEntry[slot])], slot < 3 ? bmPremultiplied : bmAlpha, 1);
  return s;
}

void T3DScreen::SetDevice(TDrawDevice* device) {
  OV_ASSERT(device != nullptr, u"DrawDevice=nil");
  const TRect r = device->Bounds;
  // The same device with the same bounds and flag needs no new renderer, so repeated calls cost
  // nothing.
  if (device == Device && device->BoundsFlag == BoundsFlag && SameBounds(r, DeviceRect)) return;
  if (device != Device) {
    // The reference of the messenger's holder passes to the new device.
    if (!Messenger)
      Messenger = new TDeviceKilledMessenger(this);
    else if (Device)
      Device->RemoveOwnedObject(Messenger);
    device->AddOwnedObject(Messenger);
    Messenger->Release();
    ReleaseDeviceObjects();
  }
  DeviceRect = r;
  Device = device;
  BoundsFlag = device->BoundsFlag;
  DeviceId = static_cast<uint32_t>(device->WindowHandle);
  CreateRenderer();
}

void T3DScreen::CreateRenderer() {
  // Without an area there is nothing to render to. As long as no renderer exists, CheckDevice
  // comes back here in each outermost BeginScene, so a device that gains a size later is picked
  // up.
  if (IsEmptyBounds(DeviceRect)) return;
  const int32_t w = DeviceRect.Right - DeviceRect.Left, h = DeviceRect.Bottom - DeviceRect.Top;
  View.Viewport = {0, 0, w, h};
  View.LogicalRect = {static_cast<float>(DeviceRect.Left), static_cast<float>(DeviceRect.Top),
                      static_cast<float>(DeviceRect.Right), static_cast<float>(DeviceRect.Bottom)};
  View.LogicalSize = {static_cast<float>(w), static_cast<float>(h)};
  // Lets the old renderer and all that was made from it go before a new one is created for the
  // device. It also empties the target stack, which makes the next BeginScene send View to the new
  // renderer.
  DeviceLost();
  T3DEngine* engine = Engine3D();
  if (!Device || !engine || !engine->IsAvailable()) return;
  TRect sr;
  Device->GetScreenRect(sr);
  Monitor = engine->MonitorFromRect(sr);
  T3DMonitorInfo info;
  if (!engine->GetMonitorInfo(info, Monitor)) return;
  info.Monitor = Monitor;
  Renderer = engine->CreateRenderer(Device, info);
  if (Renderer) Renderer->OnDeviceLost = [this] { DeviceLost(); };
}

void T3DScreen::CheckDevice() {
  if (!Device) return;
  const TRect r = Device->Bounds;
  if (Renderer && SameBounds(r, DeviceRect) && DeviceId == static_cast<uint32_t>(Device->WindowHandle) &&
      BoundsFlag == Device->BoundsFlag)
    return;
  BoundsFlag = Device->BoundsFlag;
  DeviceRect = r;
  DeviceId = static_cast<uint32_t>(Device->WindowHandle);
  if (Renderer && Device->WindowHandle == static_cast<int64_t>(DeviceId))
    Renderer->Resize();
  else
    CreateRenderer();
}

// Takes a wrapper from the spare list if there is one, so switching targets in each frame does not
// allocate. The stack or the spare list holds the wrapper's reference until ReleaseTargets.
TRenderTargetWrapper* T3DScreen::NewTarget(TPoint origin, T3DSurface* surface) {
  if (spareTargets_.empty()) return new TRenderTargetWrapper(origin, surface);
  TRenderTargetWrapper* w = spareTargets_.back();
  spareTargets_.pop_back();
  w->Origin = origin;
  w->Surface = surface;
  return w;
}

void T3DScreen::ReleaseTargets() {
  for (TRenderTargetWrapper* w : TargetStack) w->Release();
  TargetStack.clear();
  for (TRenderTargetWrapper* w : spareTargets_) w->Release();
  spareTargets_.clear();
}

void T3DScreen::PushBottom() { TargetStack.push_back(NewTarget({0, 0}, Renderer->GetRenderTarget())); }

void T3DScreen::BeginScene() {
  if (++SceneDepth > 1) return;
  CheckDevice();
  const bool ready = DeviceReady();
  // Ready holds the state found by the last outermost scene, so this runs just when the device has
  // become usable again. Textures need no such pass, since GetTexture remakes them on use.
  if (ready && !Ready && Renderer) {
    std::lock_guard g(*Lock);
    for (T3DObject* o : Objects)
      if (auto* s = dynamic_cast<TShader*>(o); s && (!s->EngineShader || s->EngineShader->Rebuild)) s->Remake();
  }
  Ready = ready;
  if (!ready) return;
  Renderer->SetCullNone(true);
  QuadBuffer->Reserve(2, 2);
  // A full antialiased grid is nine quads, hence 18 triangles, and a quad for QuadBuffer is 2.
  // Both have to fit, because a batch with several textures may not be split.
  GridBuffer->Reserve(18, 2);
  // The stack is empty on the first scene of a new renderer. The bottom entry remembers the target
  // that the last pop returns to.
  if (TargetStack.empty()) {
    PushBottom();
    TViewParams v = View;
    v.ShiftX = v.ShiftY = 0;
    SetView(v);
  }
  Renderer->BeginScene();
}

bool T3DScreen::EndScene(bool present) {
  OV_ASSERT(SceneDepth >= 1, u"");
  --SceneDepth;
  // An inner EndScene answers true without touching the renderer; the outermost one answers false
  // when the device is not ready.
  if (SceneDepth >= 1 || !DeviceReady()) return SceneDepth > 0;
  ++FrameCount;
  const bool result = Renderer->EndScene();
  if (present)
    return PresentPaced({{0, 0, DeviceRect.Right - DeviceRect.Left, DeviceRect.Bottom - DeviceRect.Top}}, 1);
  return result;
}

bool T3DScreen::PresentPaced(const std::vector<TRect>& rects, int32_t mode) {
  const uint32_t now = Clock();
  // Unsigned subtraction stays right when the millisecond counter wraps around.
  const uint32_t elapsed = now - LastPresent;
  if (elapsed < static_cast<uint32_t>(MinFrameInterval)) {
    // One millisecond less than what remains: with an interval of 15 and 5 elapsed, it sleeps 9.
    // Since elapsed is smaller than the interval, the result cannot go below 0.
    const uint32_t wait = static_cast<uint32_t>(MinFrameInterval) - elapsed - 1;
    Sleep(wait);
  }
  bool result = false;
  const uint32_t start = Clock();
  if (Renderer)
    result = Renderer->Present(rects.empty() ? nullptr : &rects[0], rects.empty() ? nullptr : &rects[0], mode, 0);
  // A present that waits for the retrace ends on it, and the pause counts
  // from there. One that reads the frame back waits for no display: its
  // time goes on finishing the frame's drawing (done by the GPU beside the
  // pause elsewhere), so the pause counts from its start; counted from its
  // end, every frame would take the pause plus the drawing.
  LastPresent = Renderer && !Renderer->PresentWaitedForRetrace() ? start : Clock();
  return result;
}

void T3DScreen::Clear(uint32_t color, const TRect& rect) {
  if (!DeviceReady()) return;
  clearRects_.assign(1, rect);
  Renderer->Clear(clearRects_, 1, color, 0.0f, 1);
  NoteRect(rect);
}

// Where the renderer cannot clear just the rectangle, the whole target is cleared instead, so
// callers must be ready to lose what lies outside it.
void T3DScreen::ClearTargetRect(uint32_t color, const TRect& rect) {
  if (!DeviceReady()) return;
  if (Renderer->ClearRect(rect, color))
    NoteRect(rect);
  else
    ClearTarget(color, false);
}

void T3DScreen::ClearTarget(uint32_t color, bool withDepth) {
  if (!DeviceReady()) return;
  const int32_t w = DeviceRect.Right - DeviceRect.Left, h = DeviceRect.Bottom - DeviceRect.Top;
  clearRects_.assign(1, TRect{-1, -1, w + 1, h + 1});
  Renderer->Clear(clearRects_, 1, color, 1.0f, withDepth ? 3 : 1);
  // NoteRect cuts this down to the current target, so watches see the whole surface as changed.
  NoteRect({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
}

// Makes the view current and derives its zoom, centre and matrices. An empty viewport or missing
// device leaves the previous view in force. With a viewport starting at 0 and no shift,
// translation or pixel offset, a point at Z = 0 lands on pixel ZoomX * x + CentreX, so a zoom of 2
// with centre 0 takes 100 to 200.
void T3DScreen::SetView(const TViewParams& view) {
  if (!DeviceReady() || view.Viewport.Left >= view.Viewport.Right || view.Viewport.Top >= view.Viewport.Bottom)
    return;
  Renderer->SetViewport(view.Viewport, 0.0f, 1.0f);
  View = view;
  const double vw = view.Viewport.Right - view.Viewport.Left, vh = view.Viewport.Bottom - view.Viewport.Top;
  InvViewWidth = 1 / vw;
  InvViewHeight = 1 / vh;
  const TFloatRect& lr = view.LogicalRect;
  const double aw = static_cast<double>(lr.Right) - lr.Left, ah = static_cast<double>(lr.Bottom) - lr.Top;
  // Ratio of the rectangle shown to the logical size: 800 over 400 gives a zoom of 2. InvZoomX is
  // then 0.5, the width of one screen pixel in drawing units.
  ZoomX = aw / view.LogicalSize.X;
  ZoomY = ah / view.LogicalSize.Y;
  InvZoomX = 1 / ZoomX;
  InvZoomY = 1 / ZoomY;
  CentreX = lr.Left - 0.5 * ZoomX * vw + 0.5 * aw;
  CentreY = lr.Top - 0.5 * ZoomY * vh + 0.5 * ah;
  const TFloatPoint po = Renderer->GetPixelOffset();
  const double Fx = -2.0 * po.X * InvViewWidth, Hy = 2.0 * po.Y * InvViewHeight;
  const double sy = view.LogicalSize.Y;
  float m0[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float m1[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float m2[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  auto at = [](float* m, int r, int c) -> float& { return m[r * 4 + c]; };
  // Vectors are rows, so row 3 holds the offsets. This matrix takes pixels to the -1 to 1 range
  // and turns Y over, since screen rows grow downwards.
  at(m0, 0, 0) = static_cast<float>(2 * InvViewWidth);
  at(m0, 1, 1) = static_cast<float>(-2 * InvViewHeight);
  at(m0, 2, 0) = static_cast<float>(Fx * InvViewHeight);
  at(m0, 2, 1) = static_cast<float>(Hy * InvViewHeight);
  at(m0, 2, 2) = static_cast<float>(CameraK / sy);
  at(m0, 3, 0) = static_cast<float>(Fx - 2 * (view.Viewport.Left - view.Translation.X) * InvViewWidth - 1);
  at(m0, 3, 1) = static_cast<float>(2 * (view.Viewport.Top - view.Translation.Y) * InvViewHeight + Hy + 1);
  // Puts the drawing plane Z = 0 at depth 1, so the later division by depth leaves flat drawing
  // unchanged.
  at(m0, 3, 2) = 1;
  // Multiplied by depth, which is 1 on the drawing plane, this moves the picture so that scaling
  // by ZoomX in the third matrix happens about the right point. With zoom 1 and centre 0 it adds
  // nothing.
  at(m1, 2, 0) = static_cast<float>(2 * CentreX * InvViewWidth * InvZoomX + (1 - InvZoomX));
  at(m1, 2, 1) = static_cast<float>((InvZoomY - 1) - 2 * CentreY * InvViewHeight * InvZoomY);
  at(m1, 3, 0) = static_cast<float>(view.ShiftX);
  at(m1, 3, 1) = static_cast<float>(-view.ShiftY);
  const double zf = 1000000.0, zn = 0.01;
  at(m2, 0, 0) = static_cast<float>(ZoomX);
  at(m2, 1, 1) = static_cast<float>(ZoomY);
  at(m2, 2, 2) = static_cast<float>(zf / (zf - zn));
  // Copies depth into w, which causes the perspective division. The two neighbouring terms map
  // depth zn to 0 and zf to 1.
  at(m2, 2, 3) = 1;
  at(m2, 3, 2) = static_cast<float>(-(zf / (zf - zn)) * zn);
  at(m2, 3, 3) = 0;
  Renderer->SetTransform(0, m0);
  Renderer->SetTransform(1, m1);
  Renderer->SetTransform(2, m2);
  // m0 m1 m2 in double, as the watches project vertices.
  std::array<double, 16> m01{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += static_cast<double>(m0[r * 4 + k]) * m1[k * 4 + c];
      m01[static_cast<size_t>(r * 4 + c)] = sum;
    }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += m01[static_cast<size_t>(r * 4 + k)] * m2[k * 4 + c];
      viewMatrix_[static_cast<size_t>(r * 4 + c)] = sum;
    }
}

// Starts collecting the area drawn on the target that is current now; drawing on other targets is
// not added. The screen keeps a bare pointer, so the watch must live until EndWatch.
void T3DScreen::BeginWatch(TDrawWatch& watch) {
  watch.Surface = DeviceReady() ? Renderer->GetRenderTarget() : nullptr;
  watch.Rect = VoidRect;
  watches_.push_back(&watch);
}

void T3DScreen::EndWatch(TDrawWatch& watch) { std::erase(watches_, &watch); }

void T3DScreen::NoteRect(const TRect& rect) {
  if (watches_.empty() || !DeviceReady()) return;
  T3DSurface* current = Renderer->GetRenderTarget();
  if (!current) return;
  const TPoint size = current->GetSize();
  TRect r = rect;
  // A rectangle wholly outside the target changes no pixel and is dropped.
  if (!IntersectRect(r, {0, 0, size.X, size.Y})) return;
  for (TDrawWatch* w : watches_)
    if (w->Surface == current) RectUnion(w->Rect, r);
}

// Adds the screen bounds of a batch to the watches. It projects with the matrix of the last
// SetView, so Flush has to call it before the view changes.
void T3DScreen::NoteTriangles(const std::vector<TVertexParams>& vertices, int32_t count) {
  if (watches_.empty() || !DeviceReady() || count <= 0) return;
  T3DSurface* current = Renderer->GetRenderTarget();
  // Projecting vertices is worthwhile only if a watch looks at the current target.
  if (std::none_of(watches_.begin(), watches_.end(), [current](TDrawWatch* w) { return w->Surface == current; }))
    return;
  const TRect& vp = View.Viewport;
  const double vw = vp.Right - vp.Left, vh = vp.Bottom - vp.Top;
  const std::array<double, 16>& m = viewMatrix_;
  double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
  bool whole = false;
  const size_t n = std::min(vertices.size(), static_cast<size_t>(count) * 3);
  for (size_t k = 0; k < n && !whole; ++k) {
    const double x = vertices[k].X, y = vertices[k].Y, z = vertices[k].Z;
    const double cx = x * m[0] + y * m[4] + z * m[8] + m[12];
    const double cy = x * m[1] + y * m[5] + z * m[9] + m[13];
    const double cw = x * m[3] + y * m[7] + z * m[11] + m[15];
    // At or behind the camera plane the triangle is clipped into shapes its
    // corners do not bound.
    if (!(cw > 1e-9)) {
      whole = true;
      break;
    }
    // From -1 to 1 back to viewport pixels, with Y turned over again.
    const double px = vp.Left + (cx / cw + 1) * 0.5 * vw, py = vp.Top + (1 - cy / cw) * 0.5 * vh;
    if (!std::isfinite(px) || !std::isfinite(py)) {
      whole = true;
      break;
    }
    minX = std::min(minX, px);
    maxX = std::max(maxX, px);
    minY = std::min(minY, py);
    maxY = std::max(maxY, py);
  }
  TRect r = vp;
  if (!whole) {
    // Beyond the viewport nothing is drawn; the clamp keeps the numbers in
    // range before they become integers.
    auto at = [](double v, int32_t lo, int32_t hi) { return std::clamp(v, lo - 2.0, hi + 2.0); };
    // Rounded outward with one pixel to spare: 10.3 on the left becomes 9, and 20.2 on the right
    // becomes 21 + 1 = 22. The clamp leaves two pixels beyond the viewport, so a batch entirely to
    // one side still misses it and is not noted.
    const TRect drawn{FloorToInt32(at(minX, vp.Left, vp.Right)) - 1, FloorToInt32(at(minY, vp.Top, vp.Bottom)) - 1,
                      -FloorToInt32(-at(maxX, vp.Left, vp.Right)) + 1,
                      -FloorToInt32(-at(maxY, vp.Top, vp.Bottom)) + 1};
    if (!IntersectRect(r, drawn)) return;
  }
  NoteRect(r);
}

// The current target's area, placed at the origin given when it was pushed. Without a device or
// target it is the device's size at (0, 0).
TRect T3DScreen::GetTargetRect() {
  TRect r{0, 0, DeviceRect.Right - DeviceRect.Left, DeviceRect.Bottom - DeviceRect.Top};
  if (DeviceReady())
    if (T3DSurface* s = Renderer->GetRenderTarget()) {
      const TPoint size = s->GetSize();
      r = {TargetOrigin.X, TargetOrigin.Y, TargetOrigin.X + size.X, TargetOrigin.Y + size.Y};
    }
  return r;
}

// A texture is pushed as the new target; null pops the current one and returns to the entry below.
// The bottom entry is not popped, merely set again. Both ways the viewport becomes the whole
// target with no shift, so a caller that had a narrower view must set it again.
void T3DScreen::PushRenderTarget(T3DTexture* texture, int32_t x, int32_t y, bool flag) {
  if (!DeviceReady()) return;
  if (TargetStack.empty()) PushBottom();
  if (texture) {
    TargetOrigin = {x, y};
    T3DSurface* s = texture->GetSurface(0);
    TargetStack.push_back(NewTarget({x, y}, s));
    Renderer->SetRenderTarget(s, flag);
  } else {
    if (TargetStack.size() > 1) {
      TRenderTargetWrapper* top = TargetStack.back();
      OV_ASSERT(top != nullptr, u"Render target stack entry is not a wrapper");
      TargetStack.pop_back();
      // Spare wrappers must not keep pointing at a surface whose texture may go away.
      top->Surface = nullptr;
      spareTargets_.push_back(top);
    }
    TRenderTargetWrapper* now = TargetStack.back();
    OV_ASSERT(now != nullptr, u"Render target stack entry is not a wrapper");
    Renderer->SetRenderTarget(now->Surface, true);
    TargetOrigin = now->Origin;
  }
  TRect r = GetTargetRect();
  r = {0, 0, r.Right - r.Left, r.Bottom - r.Top};
  TViewParams v = View;
  v.Viewport = r;
  v.ShiftX = v.ShiftY = 0;
  SetView(v);
}

void T3DScreen::PushRenderTargets(TListView<T3DSurface*> surfaces, int32_t count) {
  if (!DeviceReady()) return;
  OV_ASSERT(count >= 1 && surfaces.size() >= static_cast<size_t>(count), u"PushRenderTargets: too few surfaces");
  // Only the first surface goes on the stack, so a pop that returns to this entry binds that one
  // alone. View and TargetOrigin stay as they are, unlike in PushRenderTarget.
  TargetStack.push_back(NewTarget({0, 0}, surfaces[0]));
  Renderer->SetRenderTargets(surfaces, count);
}

void T3DScreen::ReleaseDeviceObjects() {
  std::lock_guard g(*Lock);
  // Works on a copy, so that an object which changes Objects while releasing does not upset the
  // loop.
  const std::vector<T3DObject*> objects = Objects;
  for (T3DObject* o : objects) o->ReleaseDeviceObjects();
}

void T3DScreen::DeviceLost() {
  // The objects' engine textures and shaders belong to the renderer: they
  // let go of them before it goes, and are made again on their next use.
  if (Renderer) ReleaseDeviceObjects();
  Renderer.Reset();
  Ready = false;
  // The entries name surfaces of the renderer that has just gone.
  ReleaseTargets();
  for (TScreenEvent* e = Listeners; e;) {
    // Read before the callback runs, since a listener may dispose itself there and clear its own
    // Next.
    TScreenEvent* next = e->Next;
    e->Notify(1, 0);
    e = next;
  }
}

void T3DScreen::Dispose() {
  for (TScreenEvent* e = Listeners; e;) {
    TScreenEvent* next = e->Next;
    e->Screen = nullptr;
    e->Next = nullptr;
    e = next;
  }
  Listeners = nullptr;
  if (Messenger) {
    TDeviceKilledMessenger* m = Messenger;
    Messenger = nullptr;
    // Cleared before the messenger can be released, so its Dispose does not write into a screen
    // that is going away.
    m->Screen = nullptr;
    if (Device && Device->RemoveOwnedObject(m)) m->Release();
  }
  // The shaders and both buffers are released while Objects is still intact, because each removes
  // itself from that list by Index.
  for (TShader*& s : CombineShaders)
    if (s) {
      s->Release();
      s = nullptr;
    }
  Renderer.Reset();
  if (GridBuffer) GridBuffer->Release();
  if (QuadBuffer) QuadBuffer->Release();
  GridBuffer = QuadBuffer = nullptr;
  ReleaseTargets();
  {
    std::lock_guard g(*Lock);
    // Objects still held elsewhere live on without a screen. With a null Screen their Dispose
    // leaves the list alone and uses just their own reference to the lock.
    for (T3DObject* o : Objects) o->Screen = nullptr;
    Objects.clear();
  }
  Lock.Reset();
  TRefObject::Dispose();
}

// ---- Quads

namespace {

// O + X (u - P.x) + Y (v - P.y), in double before narrowing.
T3DPoint PlacePoint(const T3DPoint& O, TFloatPoint P, const T3DPoint& X, const T3DPoint& Y, double u, double v) {
  const double a = u - P.X, b = v - P.Y;
  return {static_cast<float>(O.X + X.X * a + Y.X * b), static_cast<float>(O.Y + X.Y * a + Y.Y * b),
          static_cast<float>(O.Z + X.Z * a + Y.Z * b)};
}

T3DPoint AddPoint(const T3DPoint& a, const T3DPoint& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
T3DPoint SubPoint(const T3DPoint& a, const T3DPoint& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }

double Dot2(TFloatPoint a, TFloatPoint b) { return static_cast<double>(a.X) * b.X + static_cast<double>(a.Y) * b.Y; }

// Too short, or within about 5.7 degrees of parallel.
bool DegeneratePair(TFloatPoint a, TFloatPoint b) {
  const double aa = Dot2(a, a), bb = Dot2(b, b);
  // Edges of up to 0.1 units count as too short. The negated form also catches NaN coordinates.
  if (!(aa > 0.01) || !(bb > 0.01)) return true;
  const double ab = Dot2(a, b);
  // This is the squared cosine of the angle between the edges. For (10, 0) and (10, 0.5) it is
  // 10000 / (100 * 100.25), about 0.998, so the pair is degenerate.
  return ab * ab / (aa * bb) > 0.99;
}

}  // namespace

// The corners go row by row: p1 and p2 on one side, p3 and p4 opposite. The two triangles share
// the diagonal from p2 to p3, along which the colours meet.
void T3DScreen::DrawGradientQuad(const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3, const T3DPoint& p4,
                                 uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4) {
  quadCoords_[0].clear();
  QuadBuffer->SetTextures({}, 0);
  const std::vector<TFloatPoint>& none = quadCoords_[0];
  QuadBuffer->DrawQuadEx(p1, p2, p3, none, none, none, c1, c2, c3, 0);
  QuadBuffer->DrawQuadEx(p2, p4, p3, none, none, none, c2, c4, c3, 0);
  QuadBuffer->Flush();
}

// The first rectangle gives both the shape and the first texture's coordinates, which is why one
// is required even for count 0. Further rectangles only say which part of their texture covers the
// same quad. Colours c0 to c3 belong to bottom left, top left, bottom right and top right.
void T3DScreen::DrawColoredQuad(TListView<TCustomTexture*> textures, int32_t count, const T3DPoint& O,
                                TFloatPoint P, const T3DPoint& X, const T3DPoint& Y, TListView<TFloatRect> rects,
                                uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) {
  OV_ASSERT(count <= 7, u"Too Many Textures at T3DScreen.DrawColoredQuad");
  OV_ASSERT(count >= 0 && textures.size() >= static_cast<size_t>(count) &&
                rects.size() >= static_cast<size_t>(std::max(count, 1)),
            u"DrawColoredQuad: too few textures or rectangles");
  QuadBuffer->SetTextures(textures, count);
  // Flush reads this to choose the shader, so it is set after SetTextures, which may draw an older
  // batch, and is put back only after the batch is drawn.
  QuadBuffer->Coloured = true;
  const TFloatRect& r = rects[0];
  const T3DPoint bl = PlacePoint(O, P, X, Y, r.Left, r.Bottom), tl = PlacePoint(O, P, X, Y, r.Left, r.Top),
                 br = PlacePoint(O, P, X, Y, r.Right, r.Bottom), tr = PlacePoint(O, P, X, Y, r.Right, r.Top);
  // Coordinate pairs of the corners BL, TL, BR, TR, one per texture.
  std::vector<TFloatPoint>& cBL = quadCoords_[0];
  std::vector<TFloatPoint>& cTL = quadCoords_[1];
  std::vector<TFloatPoint>& cBR = quadCoords_[2];
  cBL.clear();
  cTL.clear();
  cBR.clear();
  for (int32_t i = 0; i < count; ++i) {
    const TFloatRect& t = rects[static_cast<size_t>(i)];
    cBL.push_back({t.Left, t.Bottom});
    cTL.push_back({t.Left, t.Top});
    cBR.push_back({t.Right, t.Bottom});
  }
  QuadBuffer->DrawQuadEx(bl, tl, br, cBL, cTL, cBR, c0, c1, c2, count);
  // The second triangle (BR, TL, TR): reuse the BL array for TR.
  for (int32_t i = 0; i < count; ++i) {
    const TFloatRect& t = rects[static_cast<size_t>(i)];
    cBL[static_cast<size_t>(i)] = {t.Right, t.Top};
  }
  QuadBuffer->DrawQuadEx(br, tl, tr, cBR, cTL, cBL, c2, c1, c3, count);
  QuadBuffer->Flush();
  QuadBuffer->Coloured = false;
}

void T3DScreen::DrawTexturedQuad(TCustomTexture* texture, const T3DPoint& O, TFloatPoint P, const T3DPoint& X,
                                 const T3DPoint& Y, const TFloatRect& rect) {
  OV_ASSERT(texture != nullptr, u"DrawTexturedQuad: texture not assigned");
  // A fully transparent quad is skipped before its texture is created or uploaded.
  if (texture->Opacity == 0) return;
  // White with the opacity as alpha, so the texture's own colours stay unchanged: 128 gives
  // 0x80FFFFFF.
  const uint32_t c = (static_cast<uint32_t>(texture->Opacity) << 24) | 0x00FFFFFFu;
  DrawColoredQuad({texture}, 1, O, P, X, Y, {rect}, c, c, c, c);
}

// Computes the grid without drawing it; DrawMultiTexture draws it. The 16 points form four rows of
// four: 5, 6, 9 and 10 are the quad's corners, and the rest is a ring one screen pixel outside. An
// edge not asked for gets no offset, so its ring points fall onto the corners.
void T3DScreen::DrawTransformedQuad(TQuadGrid& grid, const TBasis3D& basis, TFloatPoint P, const T3DPoint& camera,
                                    const TFloatRect& area, uint32_t edges) {
  const T3DPoint &O = basis.Origin, &X = basis.U, &Y = basis.V;
  T3DPoint* g = grid.Points;
  g[5] = PlacePoint(O, P, X, Y, area.Left, area.Top);
  g[6] = PlacePoint(O, P, X, Y, area.Right, area.Top);
  g[9] = PlacePoint(O, P, X, Y, area.Left, area.Bottom);
  g[10] = PlacePoint(O, P, X, Y, area.Right, area.Bottom);
  const TFloatPoint s5 = ProjectPoint(g[5], camera, CameraK), s6 = ProjectPoint(g[6], camera, CameraK),
                    s9 = ProjectPoint(g[9], camera, CameraK), s10 = ProjectPoint(g[10], camera, CameraK);
  // Screen edges in order around the quad.
  const TFloatPoint L{s5.X - s9.X, s5.Y - s9.Y}, T{s6.X - s5.X, s6.Y - s5.Y}, R{s10.X - s6.X, s10.Y - s6.Y},
      B{s9.X - s10.X, s9.Y - s10.Y};
  // A quad seen (nearly) edge-on would grow spikes: no antialiasing then.
  if (DegeneratePair(L, T) || DegeneratePair(R, T) || DegeneratePair(L, B) || DegeneratePair(R, B)) edges = 0;
  T3DPoint inBasis;
  const bool behind = TransformToPlane(basis, camera, inBasis);
  // One screen pixel outward: the normal scaled so that its larger
  // component is 1, in drawing units.
  auto offset = [&](TFloatPoint e, uint32_t edge, double zoom) -> TFloatPoint {
    if (!(edges & edge)) return {0, 0};
    // Turns the edge by 90 degrees, the other way when the camera is on the negative side, so that
    // it points outward. A top edge (10, 0) seen from there gives (0, -10), scaled to (0, -1), one
    // pixel upwards.
    const double nx = behind ? e.Y : -e.Y, ny = behind ? -e.X : e.X;
    const double m = std::max(std::fabs(nx), std::fabs(ny));
    if (!(m > 0)) return {0, 0};
    return {static_cast<float>(nx / m * zoom), static_cast<float>(ny / m * zoom)};
  };
  const TFloatPoint oL = offset(L, qeLeft, InvZoomX), oT = offset(T, qeTop, InvZoomY),
                    oR = offset(R, qeRight, InvZoomX), oB = offset(B, qeBottom, InvZoomY);
  // An offset at depth z is scaled by the point's perspective weight so that
  // it stays one pixel on screen; a camera in the plane z = 0 has none.
  double m = CameraK / camera.Z;
  if (!std::isfinite(m)) m = 0;
  auto moved = [m](const T3DPoint& p, TFloatPoint o) -> T3DPoint {
    // With the camera at -10 and a point whose scaled depth is 10, w is 2: the point appears at
    // half size, so its offset is doubled.
    const double w = 1 - p.Z * m;
    return {static_cast<float>(p.X + o.X * w), static_cast<float>(p.Y + o.Y * w), p.Z};
  };
  g[1] = moved(g[5], oT);
  g[2] = moved(g[6], oT);
  g[4] = moved(g[5], oL);
  g[7] = moved(g[6], oR);
  g[8] = moved(g[9], oL);
  g[11] = moved(g[10], oR);
  g[13] = moved(g[9], oB);
  g[14] = moved(g[10], oB);
  auto corner = [&](int inner, int a, int b) {
    // The corner of the ring gets the sum of both neighbouring offsets, so the fringes of two
    // edges meet without a gap.
    return AddPoint(AddPoint(g[inner], SubPoint(g[a], g[inner])), SubPoint(g[b], g[inner]));
  };
  g[0] = corner(5, 1, 4);
  g[3] = corner(6, 2, 7);
  g[12] = corner(9, 13, 8);
  g[15] = corner(10, 14, 11);
  TFloatPoint* c = grid.Coords;
  c[5] = {area.Left, area.Top};
  c[6] = {area.Right, area.Top};
  c[9] = {area.Left, area.Bottom};
  c[10] = {area.Right, area.Bottom};
  // The ring repeats the coordinates of its nearest corner, so the fringe continues the border
  // texels and only its alpha fades.
  c[0] = c[1] = c[4] = c[5];
  c[2] = c[3] = c[7] = c[6];
  c[8] = c[12] = c[13] = c[9];
  c[11] = c[14] = c[15] = c[10];
}

// Draws a prepared grid with the fringe on the requested edges. Pass edges that
// DrawTransformedQuad also received, as the ring has no width along the others.
void T3DScreen::DrawMultiTexture(TListView<TCustomTexture*> textures, int32_t count, const TQuadGrid& grid,
                                 uint32_t cTL, uint32_t cTR, uint32_t cBL, uint32_t cBR, uint32_t edges) {
  OV_ASSERT(count == 0 || count == 1 || count == 3, u"DrawMultiTexture: texture count must be 0, 1 or 3");
  OV_ASSERT(textures.size() >= static_cast<size_t>(count), u"DrawMultiTexture: too few textures");
  GridBuffer->SetTextures(textures, count);
  GridBuffer->Coloured = true;
  // The colour of a point: its quadrant's corner, transparent on the ring.
  auto colour = [&](int k) -> uint32_t {
    const int row = k / 4, col = k % 4;
    const uint32_t c = row < 2 ? (col < 2 ? cTL : cTR) : (col < 2 ? cBL : cBR);
    const bool inner = k == 5 || k == 6 || k == 9 || k == 10;
    // Only the alpha is removed: 0xFF336699 becomes 0x00336699. The fringe thus fades out in the
    // quad's own colour.
    return inner ? c : c & 0x00FFFFFFu;
  };
  for (auto& v : quadCoords_) v.resize(static_cast<size_t>(count));
  auto coords = [&](int k, std::vector<TFloatPoint>& out) {
    if (count >= 1) out[0] = grid.Coords[k];
    // Textures after the first are addressed at half the coordinates: texel 64 of the first goes
    // with texel 32 of the others.
    for (int32_t i = 1; i < count; ++i) out[static_cast<size_t>(i)] = {grid.Coords[k].X / 2, grid.Coords[k].Y / 2};
  };
  auto triangle = [&](int a, int b, int c, uint32_t ca, uint32_t cb, uint32_t cc) {
    coords(a, quadCoords_[0]);
    coords(b, quadCoords_[1]);
    coords(c, quadCoords_[2]);
    GridBuffer->DrawQuadEx(grid.Points[a], grid.Points[b], grid.Points[c], quadCoords_[0], quadCoords_[1],
                           quadCoords_[2], ca, cb, cc, count);
  };
  // Quad (a, b, c, d) as the triangles (a, b, d) and (d, b, c).
  auto quad = [&](int a, int b, int c, int d) {
    triangle(a, b, d, colour(a), colour(b), colour(d));
    triangle(d, b, c, colour(d), colour(b), colour(c));
  };
  edges &= qeLeft | qeTop | qeRight | qeBottom;
  // With one edge or none, at most two quads are enough; the default case assembles any other mix
  // piece by piece.
  const bool l = edges & qeLeft, t = edges & qeTop, r = edges & qeRight, b = edges & qeBottom;
  switch (edges) {
    case 0:
      quad(9, 5, 6, 10);
      break;
    case qeLeft:
      quad(8, 4, 5, 9);
      quad(9, 5, 6, 10);
      break;
    case qeTop:
      // The corners start at another point than for the left edge, so here the middle is split
      // from 6 to 9 instead of 5 to 10. This affects how differing corner colours are
      // interpolated.
      quad(1, 2, 6, 5);
      quad(5, 6, 10, 9);
      break;
    case qeRight:
      quad(7, 11, 10, 6);
      quad(6, 10, 9, 5);
      break;
    case qeBottom:
      quad(14, 13, 9, 10);
      quad(10, 9, 5, 6);
      break;
    default:
      // Corner pieces are drawn only when both of their edges are wanted. All four edges give
      // eight outer quads and two middle triangles, the 18 triangles reserved in BeginScene.
      if (l && t) quad(4, 0, 1, 5);
      if (t) quad(5, 1, 2, 6);
      if (r && t) quad(6, 2, 3, 7);
      if (l) quad(8, 4, 5, 9);
      triangle(9, 5, 10, cBL, cTL, cBR);
      triangle(10, 5, 6, cBR, cTL, cTR);
      if (r) quad(10, 6, 7, 11);
      if (l && b) quad(12, 8, 9, 13);
      if (b) quad(13, 9, 10, 14);
      if (r && b) quad(14, 10, 11, 15);
  }
  GridBuffer->Flush();
  GridBuffer->Coloured = false;
}
