// Holders of the Direct3D device and immediate context, the base of the
// back end's Direct3D resources, small vector and matrix operations, and
// the floating-point exception mask kept while the back end is loaded.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "platform/d3d11/d3d11.h"

class TDXDevice : public TRefObject {
 public:
  // Takes a reference on each interface.
  TDXDevice(d3d11::ID3D11Device* device, d3d11::ID3D11DeviceContext* context, int32_t featureLevel);
  d3d11::ID3D11Device* Device = nullptr;
  d3d11::ID3D11DeviceContext* Context = nullptr;
  int32_t FeatureLevel = 0;
  // Releases the context, then the device.
  void Dispose() override;
};

// A Direct3D resource of the back end. It keeps its device holder alive,
// so a resource that outlives its renderer never reaches a freed context.
class TDXResource : public TRefObject {
 public:
  explicit TDXResource(TDXDevice* device);
  TRef<TDXDevice> Device;
  bool Valid = false;
  // Binds the resource for the next draw; answers success.
  virtual bool Apply() = 0;
};

struct TVector4 {
  float X = 0, Y = 0, Z = 0, W = 0;
};
// Positions and coordinates / colours: the same four singles.
TVector4 Vector4(float x, float y, float z, float w);
TVector4 ColorVector4(float r, float g, float b, float a);

// Row-major 4x4 matrices (element [r][c] at 4r + c).
void Transpose4x4(float dst[16], const float src[16]);
// dst = left x right, each element summed in double precision.
void Multiply4x4(float dst[16], const float left[16], const float right[16]);

// Masks every floating-point exception of the calling thread, keeping the
// previous environment; RestoreFPUExceptions puts it back. The module does
// both at its start and end.
void MaskFPUExceptions();
void RestoreFPUExceptions();
