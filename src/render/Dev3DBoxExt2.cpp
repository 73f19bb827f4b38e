#include "render/Dev3DBoxExt2.h"

#include "imaging/SysPixelFormat.h"

namespace {
constexpr int32_t kSide = 256;
}  // namespace

void TBoxAntiTexture::FillTexture(TSysBitmap* bitmap) {
  if (Bitmap) bitmap->CopyRect({0, 0, kSide, kSide}, Bitmap, {0, 0}, 0);
}

TBoxAntialiaser::TBoxAntialiaser(T3DScreen* screen) {
  Bitmap = CreateSysBitmap(kSide, kSide, PixelFormatByName(u"A8R8G8B8"));
  FillSysBitmapRect(*Bitmap, {0, 0, kSide, kSide}, 0xFFFFFFFFu);
  Texture = MakeRef<TBoxAntiTexture>(screen);
  Texture->SetSize(kSide, kSide);
  Texture->Bitmap = Bitmap.Get();
  Texture->GetTexture();
}

void TBoxAntialiaser::Draw(const T3DPoint& O, const T3DPoint& camera, const T3DPoint& X, const T3DPoint& Y,
                           uint32_t cTL, uint32_t cTR, uint32_t cBL, uint32_t cBR, uint32_t edges) {
  T3DScreen* screen = Texture->Screen;
  if (!screen) return;
  // Axes per texel of the bitmap: the grid's area is the whole bitmap and
  // spans exactly O to O + X + Y.
  const T3DPoint x = Vector3Scale(X, 1.0f / kSide), y = Vector3Scale(Y, 1.0f / kSide);
  TBasis3D basis;
  InitBasis3D(basis, O, x, y, Vector3Cross(x, y));
  TQuadGrid grid;
  screen->DrawTransformedQuad(grid, basis, {0, 0}, camera, {0, 0, kSide, kSide}, edges);
  // Reused across calls: a slide draws many boxes each frame.
  thread_local std::vector<TCustomTexture*> textures(1);
  textures[0] = Texture.Get();
  // Every strip is drawn; those of edges outside the set have no width.
  screen->DrawMultiTexture(textures, 1, grid, cTL, cTR, cBL, cBR, qeLeft | qeTop | qeRight | qeBottom);
}

void TBoxAntialiaser::Dispose() {
  Texture.Reset();
  Bitmap.Reset();
  TRefObject::Dispose();
}
