// Solid and gradient quads with antialiased edges: a white texture stretched
// over the quad, the colours carried by the vertices and the chosen edges
// faded through the antialiasing grid. A texture also serves shaders that
// need one to sample (colour grading).
#pragma once

#include <cstdint>

#include "render/Dev3DApp2.h"

// The white texture: its content is the antialiaser's bitmap.
class TBoxAntiTexture : public TCustomTexture {
 public:
  using TCustomTexture::TCustomTexture;
  TSysBitmap* Bitmap = nullptr;  // the antialiaser's; not owned
  void FillTexture(TSysBitmap* bitmap) override;
};

class TBoxAntialiaser : public TRefObject {
 public:
  // Makes the 256 x 256 opaque white bitmap and the texture, uploaded at
  // once when the screen's device is ready.
  explicit TBoxAntialiaser(T3DScreen* screen);
  TRef<TSysBitmap> Bitmap;
  TRef<TBoxAntiTexture> Texture;

  // The parallelogram O, O + X, O + Y, O + X + Y in its four corner colours
  // with the chosen edges (qeLeft ...) antialiased, seen from the camera.
  void Draw(const T3DPoint& O, const T3DPoint& camera, const T3DPoint& X, const T3DPoint& Y, uint32_t cTL,
            uint32_t cTR, uint32_t cBL, uint32_t cBR, uint32_t edges);
  void Dispose() override;
};
