#include "render/DX11Buffers.h"

#include <algorithm>
#include <cstring>

#include "foundation/SysLock.h"
#include "foundation/ovException.h"
#include "foundation/udLog.h"
#include "foundation/ovLog.h"

using namespace d3d11;

namespace {
// Never freed: objects released during the process's exit still take it.
TSysMutex& DXMutex() {
  static TSysMutex* m = new TSysMutex;
  return *m;
}
}  // namespace

void EnterDXLock() { DXMutex().Acquire(kInfiniteWait); }
void LeaveDXLock() { DXMutex().Release(); }

bool CheckDXResult(int32_t result) {
  if (result == 0) return false;
  const int32_t code = static_cast<int32_t>(static_cast<uint32_t>(result) - 0x80000000u);
  if (TLog* log = GetCurrentLog()) log->WriteValue(u"DX11Error code= ", code, u"");
  return true;
}

int32_t DXParamSize(uint8_t type) {
  switch (type) {
    case 0: return 4;
    case 1: return 8;
    case 2: return 12;
    case 3: return 16;
    case 4: return 64;
    case 5: return 2;
  }
  OV_FAIL(u"Invalid parameter type");
  return 0;
}

int32_t TDXParamsList::Init(const std::vector<uint8_t>& types, const std::vector<String>& names) {
  Count = static_cast<int32_t>(types.size());
  Types = types;
  Names.assign(types.size(), String());
  for (size_t i = 0; i < names.size() && i < types.size(); ++i) Names[i] = names[i];
  Offsets.assign(types.size() + 1, 0);
  int32_t off = 0;
  for (size_t i = 0; i < types.size(); ++i) {
    Offsets[i] = off;
    off += DXParamSize(types[i]);
  }
  Offsets[types.size()] = off;
  Size = off;
  return Size;
}

// ---- TDXBuffer

TDXBuffer::TDXBuffer(TDXDevice* device, const TDXParamsList& params, uint32_t bindKind, int32_t elementCount)
    : TDXResource(device), Params(params), BindKind(bindKind), Capacity(elementCount < 2 ? 1 : elementCount) {
  CreateBuffer();
}

void TDXBuffer::CreateBuffer() {
  int64_t width = int64_t{Params.Size} * Capacity;
  if (BindKind == D3D11_BIND_CONSTANT_BUFFER) width = (width + 63) / 64 * 64;
  if (!Device || !Device->Device || width <= 0 || width > (int64_t{1} << 28)) {
    Valid = false;
    if (TLog* log = GetCurrentLog()) log->Write(u"TDXBuffer: no device or size for the buffer");
    return;
  }
  D3D11_BUFFER_DESC d;
  d.ByteWidth = static_cast<UINT>(width);
  d.Usage = D3D11_USAGE_DYNAMIC;
  d.BindFlags = BindKind;
  d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  d.StructureByteStride = 24;
  Valid = !CheckDXResult(Device->Device->CreateBuffer(&d, nullptr, &Buffer));
}

void TDXBuffer::Dispose() {
  Valid = false;
  if (Buffer) Buffer->Release();
  Buffer = nullptr;
  TDXResource::Dispose();
}

bool TDXBuffer::Map() {
  if (!Valid || MappedData || !Device) return false;
  TDXLockGuard lock;
  D3D11_MAPPED_SUBRESOURCE m;
  if (CheckDXResult(Device->Context->Map(Buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) return false;
  MappedData = static_cast<uint8_t*>(m.pData);
  return true;
}

bool TDXBuffer::Unmap() {
  if (!Valid || !MappedData || !Device) return false;
  TDXLockGuard lock;
  Device->Context->Unmap(Buffer, 0);
  MappedData = nullptr;
  return true;
}

uint8_t* TDXBuffer::ParamAddress(int32_t index, int32_t& size) {
  if (!MappedData || index < 0 || index >= Params.Count) {
    size = 0;
    return nullptr;
  }
  size = DXParamSize(Params.Types[static_cast<size_t>(index)]);
  return MappedData + Params.Offsets[static_cast<size_t>(index)];
}

// ---- TDXConstantBuffer

TDXConstantBuffer::TDXConstantBuffer(TDXDevice* device, const TDXParamsList& params)
    : TDXBuffer(device, params, D3D11_BIND_CONSTANT_BUFFER, 1) {}

void TDXConstantBuffer::SetMatrix(int32_t index, const float m[16], bool transpose) {
  OV_ASSERT(MappedData && index >= 0 && index < Params.Count && Params.Types[static_cast<size_t>(index)] == 4,
            u"TDXConstantBuffer.SetMatrix: Invalid Parameters");
  float t[16];
  if (transpose)
    Transpose4x4(t, m);
  else
    std::memcpy(t, m, sizeof t);
  std::memcpy(MappedData + Params.Offsets[static_cast<size_t>(index)], t, sizeof t);
}

void TDXConstantBuffer::SetFloats(int32_t index, uint8_t type, const float* v) {
  OV_ASSERT(MappedData && index >= 0 && index < Params.Count && Params.Types[static_cast<size_t>(index)] == type,
            u"");
  std::memcpy(MappedData + Params.Offsets[static_cast<size_t>(index)], v, static_cast<size_t>(type + 1) * 4);
}

void TDXConstantBuffer::SetFloat(int32_t index, const float* v) { SetFloats(index, 0, v); }
void TDXConstantBuffer::SetFloat2(int32_t index, const float* v) { SetFloats(index, 1, v); }
void TDXConstantBuffer::SetFloat3(int32_t index, const float* v) { SetFloats(index, 2, v); }
void TDXConstantBuffer::SetFloat4(int32_t index, const float* v) { SetFloats(index, 3, v); }

// ---- TDXVertexList

TDXVertexList::TDXVertexList(TDXDevice* device, const TDXParamsList& params, int32_t elementCount)
    : TDXBuffer(device, params, D3D11_BIND_VERTEX_BUFFER, elementCount) {}

void TDXVertexList::WriteStream(int32_t firstElement, int32_t paramIndex, const std::vector<TVector4>& values,
                                int32_t limit) {
  if (!MappedData || paramIndex < 0 || paramIndex >= Params.Count ||
      Params.Types[static_cast<size_t>(paramIndex)] != 3 || firstElement < 0)
    return;
  const int32_t n = std::min({limit, static_cast<int32_t>(values.size()), Capacity - firstElement});
  uint8_t* p = MappedData + Params.Offsets[static_cast<size_t>(paramIndex)] +
               static_cast<size_t>(firstElement) * static_cast<size_t>(Params.Size);
  for (int32_t k = 0; k < n; ++k, p += Params.Size) std::memcpy(p, &values[static_cast<size_t>(k)], 16);
}

bool TDXVertexList::Apply() {
  if (!Valid || !Device) return false;
  TDXLockGuard lock;
  const UINT stride = static_cast<UINT>(Params.Size), offset = 0;
  Device->Context->IASetVertexBuffers(0, 1, &Buffer, &stride, &offset);
  return true;
}

// ---- TDXIndexList

namespace {
TDXParamsList IndexParams() {
  TDXParamsList p;
  p.Init({5});
  return p;
}
}  // namespace

TDXIndexList::TDXIndexList(TDXDevice* device, int32_t indexCount)
    : TDXBuffer(device, IndexParams(), D3D11_BIND_INDEX_BUFFER, indexCount) {}

int32_t TDXIndexList::Write(int32_t firstIndex, const std::vector<uint16_t>& values, int32_t limit) {
  if (!MappedData || firstIndex < 0) return 0;
  const int32_t n = std::max(0, std::min({limit, static_cast<int32_t>(values.size()), Capacity - firstIndex}));
  std::memcpy(MappedData + static_cast<size_t>(firstIndex) * 2, values.data(), static_cast<size_t>(n) * 2);
  return n;
}

bool TDXIndexList::Apply() {
  if (!Valid || !Device) return false;
  TDXLockGuard lock;
  Device->Context->IASetIndexBuffer(Buffer, DXGI_FORMAT_R16_UINT, 0);
  Device->Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  return true;
}
