// Video frames in GPU memory. TYUVImage is the planar picture that video
// decoding hands to the GPU (declared here for the media subsystem, which
// knows its further states as IsRGB, SinglePlane, NeedsRefill and
// PlanesChanged); T3DYUV keeps its planes as textures of a 3D screen, so
// decoded rows are written straight into texture memory.
//
// A producer (the video extractor's worker) locks the planes the image
// offers, writes rows top first, unlocks and commits them; the GUI thread
// draws them. Every operation holds the image's monitor lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "foundation/ovLiveCount.h"
#include "foundation/ovMonitors.h"
#include "render/Dev3DApp2.h"

class TYUVImage : public ovMonitors::TMonitor {
 public:
  TYUVImage(int32_t width, int32_t height) : Width(width), Height(height) {}
  // Frame images made and not yet destroyed in the process.
  static int32_t LiveCount() { return TLiveCount<TYUVImage>::Get(); }
  int32_t Width = 0, Height = 0;
  // One 32-bit plane (number 4); or one 16-bit plane (number 3); with
  // neither, the planes 0 (luma), 1 and 2 (chroma at half size).
  bool RGBALayout = false;
  bool PackedLayout = false;
  // Plane memory was dropped: the producer writes the frame again and clears
  // it.
  std::atomic<bool> ContentLost{false};

  // A bitmap to write the plane's rows into, or null (no such plane, no
  // device): the producer then skips the frame.
  virtual TRef<TBitmap> LockPlane(int32_t plane) = 0;
  // Hands the rows back (uploaded to the plane); the variable is cleared.
  virtual bool UnlockPlane(int32_t plane, TRef<TBitmap>& bitmap) = 0;
  virtual void CommitPlanes() = 0;

 private:
  TLiveCount<TYUVImage> live_;
};

class T3DYUV;

class TVideoTexture : public TCustomTexture {
 public:
  // One 8-bit channel (sampled as alpha).
  TVideoTexture(T3DScreen* screen, int32_t width, int32_t height);
  // Plane textures made and not yet destroyed in the process.
  static int32_t LiveCount() { return TLiveCount<TVideoTexture>::Get(); }
  std::atomic<T3DYUV*> Owner{nullptr};
  // Marks the owner's content lost.
  void ReleaseDeviceObjects() override;
  // Content comes only through plane locks: nothing is filled or uploaded
  // when the engine texture is made.
  void FillTexture(TSysBitmap*) override {}
  void UploadBitmap() override { Uploaded = true; }

 protected:
  TVideoTexture(T3DScreen* screen, int32_t width, int32_t height, uint8_t format);

 private:
  TLiveCount<TVideoTexture> live_;
};

// 16 bits per pixel (plane 3).
class TGrayScaleTexture : public TVideoTexture {
 public:
  TGrayScaleTexture(T3DScreen* screen, int32_t width, int32_t height)
      : TVideoTexture(screen, width, height, tfRGB565) {}
};

// 32-bit colour (plane 4).
class TRGBATexture : public TVideoTexture {
 public:
  TRGBATexture(T3DScreen* screen, int32_t width, int32_t height) : TVideoTexture(screen, width, height, tfColor) {}
};

class T3DYUV : public TYUVImage {
 public:
  // Planes by the engine's abilities for the screen's monitor: three planes
  // with pixel shaders and planar textures unless RGBA is asked for, else
  // the RGBA plane when asked for, else the packed plane. A size of 0 or
  // beyond the picture limits gets no planes.
  T3DYUV(T3DScreen* screen, int32_t width, int32_t height, bool wantRGBA) : T3DYUV(screen, width, height, wantRGBA, Engine3D()) {}
  // The same with the engine whose abilities decide.
  T3DYUV(T3DScreen* screen, int32_t width, int32_t height, bool wantRGBA, T3DEngine* engine);

  TVideoTexture* PlaneY = nullptr;  // owned, plane 0
  TVideoTexture* PlaneU = nullptr;  // owned, plane 1
  TVideoTexture* PlaneV = nullptr;  // owned, plane 2
  TRGBATexture* RGBAPlane = nullptr;       // owned, plane 4
  TGrayScaleTexture* PackedPlane = nullptr;  // owned, plane 3
  // Planes locked and not yet unlocked.
  int32_t PlaneLocks = 0;
  // The locked area of a full-size plane: min(side + 8, the texture's side,
  // the next power of two but at least 32).
  int32_t PaddedWidth = 0, PaddedHeight = 0;
  // Called once when the image is disposed.
  std::function<void(T3DYUV*)> OnRelease;

  // The plane's texture (null when it has none); a plane above 4 is an
  // assertion failure.
  TVideoTexture* Plane(int32_t plane) const;
  // Locks (0, 0, w, h) of the plane's level 0: the padded size for planes
  // 0, 3 and 4, half of it for 1 and 2 (never more than the texture holds).
  TRef<TBitmap> LockPlane(int32_t plane) override;
  // Fills the margin of planes 0 to 2 from the picture's last column and
  // row, then uploads. The lock is given up whatever the upload answers.
  bool UnlockPlane(int32_t plane, TRef<TBitmap>& bitmap) override;
  void CommitPlanes() override;
  // Waits until no plane is locked, then frees the planes and clears
  // OnRelease.
  void ReleaseTextures();
  void Dispose() override;

  // The margin fill of UnlockPlane on a plane bitmap (any bytes per pixel)
  // whose picture is w x h: the last column repeated to the right, then the
  // last row down.
  static void FillMargin(TSysBitmap* bitmap, int32_t w, int32_t h);

 private:
  TRef<T3DTexture> locked_[5];  // kept alive while a plane is locked
};

// The volume lookup that turns the raw planes of limited-range BT.601 video
// into RGB on the plane path: cell (x, y, z) of the 32 x 32 x 32 table holds
// the colour of V = x / 31, U = y / 31 and Y = z / 31 (plane units), where
// the plane shaders sample their texel centres. The colour is affine in the
// planes, so the shader's interpolation between cells is exact up to the
// table's rounding (and the clamping just outside the colour cube).
class TBT601Volume : public TCustomColoringTexture {
 public:
  explicit TBT601Volume(T3DScreen* screen) : TCustomColoringTexture(screen) {}
  // Makes and fills the engine volume when missing; null without a device.
  T3DTexture* GetTexture();
  void FillVolume() override;
  // 0xAARRGGBB of a cell.
  static uint32_t CellColor(int32_t x, int32_t y, int32_t z);
};
