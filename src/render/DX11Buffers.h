// Direct3D buffers of the back end: the parameter lists that describe a
// buffer's layout, constant, vertex and index buffers, the process-wide
// DXLock that serialises every Direct3D call, and CheckDXResult.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ovString.h"
#include "render/DX11Classes.h"

// One re-entrant lock for all Direct3D work of the process. Every path that
// enters it leaves it (use TDXLockGuard).
void EnterDXLock();
void LeaveDXLock();
class TDXLockGuard {
 public:
  TDXLockGuard() { EnterDXLock(); }
  ~TDXLockGuard() { LeaveDXLock(); }
  TDXLockGuard(const TDXLockGuard&) = delete;
  TDXLockGuard& operator=(const TDXLockGuard&) = delete;
};

// Any result other than 0 (success codes such as 1 included) is logged as
// "DX11Error code= " with the result minus 0x80000000 as a signed 32-bit
// number, and answers true ("failed").
bool CheckDXResult(int32_t result);

// Parameter types: 0..3 one to four singles, 4 a 4x4 matrix, 5 a 16-bit
// index. Another type is an assertion failure (its size counts as 0).
int32_t DXParamSize(uint8_t type);

struct TDXParamsList {
  std::vector<uint8_t> Types;
  std::vector<String> Names;
  std::vector<int32_t> Offsets;  // Count + 1 entries; the last is the total size
  int32_t Count = 0;
  int32_t Size = 0;
  // Packs the parameters back to back at their natural sizes (no 16-byte
  // register alignment); answers Size.
  int32_t Init(const std::vector<uint8_t>& types, const std::vector<String>& names = {});
};

class TDXBuffer : public TDXResource {
 public:
  // bindKind: 1 vertex, 2 index, 4 constant buffer; a count below 2 gives
  // capacity 1.
  TDXBuffer(TDXDevice* device, const TDXParamsList& params, uint32_t bindKind, int32_t elementCount);
  TDXParamsList Params;
  uint32_t BindKind = 0;
  int32_t Capacity = 1;
  d3d11::ID3D11Buffer* Buffer = nullptr;
  uint8_t* MappedData = nullptr;

  void Dispose() override;
  // Write-discard mapping: the previous content is lost.
  bool Map();
  bool Unmap();
  // The address and size of a parameter while mapped, else null and 0.
  uint8_t* ParamAddress(int32_t index, int32_t& size);

 protected:
  void CreateBuffer();
};

class TDXConstantBuffer : public TDXBuffer {
 public:
  TDXConstantBuffer(TDXDevice* device, const TDXParamsList& params);
  // Each requires the buffer mapped and a parameter of its type (assertion
  // failure otherwise).
  void SetMatrix(int32_t index, const float m[16], bool transpose);
  void SetFloat(int32_t index, const float* v);
  void SetFloat2(int32_t index, const float* v);
  void SetFloat3(int32_t index, const float* v);
  void SetFloat4(int32_t index, const float* v);
  // Constant buffers are bound by the shader stages.
  bool Apply() override { return Valid; }

 private:
  void SetFloats(int32_t index, uint8_t type, const float* v);
};

class TDXVertexList : public TDXBuffer {
 public:
  TDXVertexList(TDXDevice* device, const TDXParamsList& params, int32_t elementCount);
  // Only while mapped and for a four-single parameter.
  void WriteStream(int32_t firstElement, int32_t paramIndex, const std::vector<TVector4>& values, int32_t limit);
  bool Apply() override;
};

class TDXIndexList : public TDXBuffer {
 public:
  TDXIndexList(TDXDevice* device, int32_t indexCount);
  int32_t Write(int32_t firstIndex, const std::vector<uint16_t>& values, int32_t limit);
  bool Apply() override;
};
