#include "render/DX11Classes.h"

#include <cfenv>

TDXDevice::TDXDevice(d3d11::ID3D11Device* device, d3d11::ID3D11DeviceContext* context, int32_t featureLevel)
    : Device(device), Context(context), FeatureLevel(featureLevel) {
  if (Device) Device->AddRef();
  if (Context) Context->AddRef();
}

void TDXDevice::Dispose() {
  if (Context) Context->Release();
  Context = nullptr;
  if (Device) Device->Release();
  Device = nullptr;
  TRefObject::Dispose();
}

TDXResource::TDXResource(TDXDevice* device) : Device(device) {}

TVector4 Vector4(float x, float y, float z, float w) { return {x, y, z, w}; }
TVector4 ColorVector4(float r, float g, float b, float a) { return {r, g, b, a}; }

void Transpose4x4(float dst[16], const float src[16]) {
  float t[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) t[i * 4 + j] = src[j * 4 + i];
  for (int i = 0; i < 16; ++i) dst[i] = t[i];
}

void Multiply4x4(float dst[16], const float left[16], const float right[16]) {
  float t[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += static_cast<double>(left[r * 4 + k]) * right[k * 4 + c];
      t[r * 4 + c] = static_cast<float>(sum);
    }
  for (int i = 0; i < 16; ++i) dst[i] = t[i];
}

namespace {
std::fenv_t savedEnv;
bool saved = false;

// The module's start and end.
struct TFPUMask {
  TFPUMask() { MaskFPUExceptions(); }
  ~TFPUMask() { RestoreFPUExceptions(); }
} fpuMask;
}  // namespace

void MaskFPUExceptions() {
  if (saved) return;
  // feholdexcept keeps the environment and switches every exception to
  // non-stop mode (the default on Linux, kept explicit here).
  saved = feholdexcept(&savedEnv) == 0;
}

void RestoreFPUExceptions() {
  if (!saved) return;
  std::fesetenv(&savedEnv);
  saved = false;
}
