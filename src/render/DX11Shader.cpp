#include "render/DX11Shader.h"

#include <mutex>

#include "foundation/ovException.h"
#include "foundation/udLog.h"

using namespace d3d11;

// ---- Stages

TDXShaderParams::TDXShaderParams(TDXDevice* device, std::vector<TDXConstantBuffer*> buffers)
    : TDXResource(device), BufferCount(static_cast<int32_t>(buffers.size())), Buffers(std::move(buffers)) {
  for (TDXConstantBuffer* b : Buffers) BufferInterfaces.push_back(b ? b->Buffer : nullptr);
}

void TDXShaderParams::Dispose() {
  for (TDXConstantBuffer* b : Buffers)
    if (b) b->Release();
  Buffers.clear();
  BufferInterfaces.clear();
  BufferCount = 0;
  TDXResource::Dispose();
}

DXGI_FORMAT InputElementFormat(uint8_t type) {
  switch (type) {
    case 0: return DXGI_FORMAT_R32_FLOAT;
    case 1: return DXGI_FORMAT_R32G32_FLOAT;
    case 2: return DXGI_FORMAT_R32G32B32_FLOAT;
    case 3: return DXGI_FORMAT_R32G32B32A32_FLOAT;
  }
  OV_FAIL(u"Invalid vertex parameter type");
  return DXGI_FORMAT_UNKNOWN;
}

TDXVertexShader::TDXVertexShader(TDXDevice* device, const TDXParamsList& layout, const std::string& bytecode,
                                 std::vector<TDXConstantBuffer*> buffers)
    : TDXShaderParams(device, std::move(buffers)) {
  for (int32_t i = 0; i < layout.Count; ++i) {
    std::string name;
    for (char16_t c : layout.Names[static_cast<size_t>(i)]) name += static_cast<char>(c & 0xFF);
    LayoutDesc.SemanticNames.push_back(name);
  }
  for (int32_t i = 0; i < layout.Count; ++i) {
    D3D11_INPUT_ELEMENT_DESC e;
    e.SemanticName = LayoutDesc.SemanticNames[static_cast<size_t>(i)].c_str();
    e.Format = InputElementFormat(layout.Types[static_cast<size_t>(i)]);
    e.AlignedByteOffset = static_cast<UINT>(layout.Offsets[static_cast<size_t>(i)]);
    LayoutDesc.Elements.push_back(e);
  }
  if (CheckDXResult(Device->Device->CreateVertexShader(bytecode.data(), bytecode.size(), nullptr, &Shader))) {
    Valid = false;
    return;
  }
  if (!LayoutDesc.Elements.empty())
    CheckDXResult(Device->Device->CreateInputLayout(LayoutDesc.Elements.data(),
                                                    static_cast<UINT>(LayoutDesc.Elements.size()), bytecode.data(),
                                                    bytecode.size(), &InputLayout));
  Valid = InputLayout != nullptr;
  if (!Valid) {
    Shader->Release();
    Shader = nullptr;
  }
}

void TDXVertexShader::Dispose() {
  if (InputLayout) InputLayout->Release();
  if (Shader) Shader->Release();
  InputLayout = nullptr;
  Shader = nullptr;
  TDXShaderParams::Dispose();
}

bool TDXVertexShader::Apply() {
  if (!Valid) return false;
  TDXLockGuard lock;
  if (BufferCount > 0)
    Device->Context->VSSetConstantBuffers(0, static_cast<UINT>(BufferCount), BufferInterfaces.data());
  Device->Context->IASetInputLayout(InputLayout);
  Device->Context->VSSetShader(Shader, nullptr, 0);
  return true;
}

TDXPixelShader::TDXPixelShader(TDXDevice* device, const std::string& bytecode,
                               std::vector<TDXConstantBuffer*> buffers)
    : TDXShaderParams(device, std::move(buffers)) {
  Valid = !CheckDXResult(Device->Device->CreatePixelShader(bytecode.data(), bytecode.size(), nullptr, &Shader));
}

void TDXPixelShader::Dispose() {
  if (Shader) Shader->Release();
  Shader = nullptr;
  TDXShaderParams::Dispose();
}

bool TDXPixelShader::Apply() {
  if (!Valid) return false;
  TDXLockGuard lock;
  ID3D11DeviceContext* ctx = Device->Context;
  if (BufferCount > 0) ctx->PSSetConstantBuffers(0, static_cast<UINT>(BufferCount), BufferInterfaces.data());
  ctx->PSSetShader(Shader, nullptr, 0);
  if (DrawingParams) {
    const FLOAT factor[4] = {0, 0, 0, 0};
    ctx->OMSetBlendState(DrawingParams->BlendState, factor, 0xFFFFFFFFu);
    for (size_t i = 0; i < DrawingParams->Samplers.size(); ++i) {
      ctx->PSSetSamplers(static_cast<UINT>(i), 1, &DrawingParams->Samplers[i]);
      ctx->PSSetShaderResources(static_cast<UINT>(i), 1, &DrawingParams->Textures[i]);
    }
  }
  return true;
}

// ---- Per-draw pixel state

bool BlendDescription(uint8_t blendMode, D3D11_BLEND_DESC& desc) {
  desc = {};
  D3D11_RENDER_TARGET_BLEND_DESC& rt = desc.RenderTarget[0];
  rt.BlendEnable = 1;
  rt.BlendOp = rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  switch (blendMode) {
    case 0:
      rt.SrcBlend = D3D11_BLEND_SRC_ALPHA;
      rt.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
      rt.SrcBlendAlpha = D3D11_BLEND_ONE;
      rt.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
      return true;
    case 1:
      rt.SrcBlend = D3D11_BLEND_ONE;
      rt.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
      rt.SrcBlendAlpha = D3D11_BLEND_ONE;
      rt.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
      return true;
    case 2:
      // One and zero write the source as it is: the same without blending,
      // which spares the renderer reading the target.
      rt.BlendEnable = 0;
      rt.SrcBlend = D3D11_BLEND_ONE;
      rt.DestBlend = D3D11_BLEND_ZERO;
      rt.SrcBlendAlpha = D3D11_BLEND_ONE;
      rt.DestBlendAlpha = D3D11_BLEND_ZERO;
      return true;
  }
  return false;
}

D3D11_SAMPLER_DESC SamplerDescription(const TShaderTextureParam& p) {
  D3D11_SAMPLER_DESC d;
  d.Filter = p.Filter == 0 ? D3D11_FILTER_MIN_MAG_MIP_POINT
                           : (p.Anisotropic ? D3D11_FILTER_ANISOTROPIC : D3D11_FILTER_MIN_MAG_MIP_LINEAR);
  auto mode = [](uint8_t m) {
    return m == 1 ? D3D11_TEXTURE_ADDRESS_CLAMP : m == 2 ? D3D11_TEXTURE_ADDRESS_MIRROR : D3D11_TEXTURE_ADDRESS_WRAP;
  };
  d.AddressU = mode(p.AddressU);
  d.AddressV = mode(p.AddressV);
  d.AddressW = d.AddressV;
  d.MipLODBias = p.LodBias;
  d.MaxAnisotropy = p.Anisotropic ? 4 : 1;
  d.ComparisonFunc = D3D11_COMPARISON_NEVER;
  d.MinLOD = -999.0f;
  d.MaxLOD = 999.0f;
  return d;
}

TDXPixelShaderParams::TDXPixelShaderParams(TDXDevice* device, uint8_t blendMode,
                                           const TDXShaderTextureParamsArray& textures) {
  Assign(device, blendMode, textures);
}

void TDXPixelShaderParams::Assign(TDXDevice* device, uint8_t blendMode, const TDXShaderTextureParamsArray& textures) {
  ReleaseStates();
  for (const TShaderTextureParam& t : textures) {
    if (t.ResourceView) t.ResourceView->AddRef();
    Textures.push_back(t.ResourceView);
  }
  D3D11_BLEND_DESC bd;
  const bool known = BlendDescription(blendMode, bd);
  OV_ASSERT(known && !CheckDXResult(device->Device->CreateBlendState(&bd, &BlendState)), u"Invalid blend mode");
  for (const TShaderTextureParam& t : textures) {
    const D3D11_SAMPLER_DESC sd = SamplerDescription(t);
    ID3D11SamplerState* s = nullptr;
    OV_ASSERT(!CheckDXResult(device->Device->CreateSamplerState(&sd, &s)), u"Invalid sampler state");
    Samplers.push_back(s);
  }
}

void TDXPixelShaderParams::ReleaseStates() {
  if (BlendState) BlendState->Release();
  BlendState = nullptr;
  for (auto* s : Samplers)
    if (s) s->Release();
  for (auto* t : Textures)
    if (t) t->Release();
  Samplers.clear();
  Textures.clear();
}

void TDXPixelShaderParams::Dispose() {
  ReleaseStates();
  TRefObject::Dispose();
}

// ---- Drawing state

TDXDrawingState::TDXDrawingState(TDXVertexShader* vs, TDXPixelShader* ps)
    : Valid(vs && ps && vs->Valid && ps->Valid), PixelShader(ps), VertexShader(vs) {}

bool TDXDrawingState::Apply(TDXPixelShaderParams* params) {
  if (!Valid || !VertexShader->Apply()) return false;
  PixelShader->DrawingParams = params;
  const bool ok = PixelShader->Apply();
  PixelShader->DrawingParams = nullptr;
  return ok;
}

void TDXDrawingState::Dispose() {
  if (PixelShader) PixelShader->Release();
  if (VertexShader) VertexShader->Release();
  PixelShader = nullptr;
  VertexShader = nullptr;
  TRefObject::Dispose();
}

TRef<TDXDrawingState> CreateDrawingState(TDXDevice* device, const TShadersCode& code, const TDXParamsList& layout,
                                         std::vector<TDXConstantBuffer*> vsBuffers,
                                         std::vector<TDXConstantBuffer*> psBuffers) {
  if (!code.Ready) {
    for (auto* b : vsBuffers) TRefObject::Free(b);
    for (auto* b : psBuffers) TRefObject::Free(b);
    return nullptr;
  }
  auto* vs = new TDXVertexShader(device, layout, code.VS, std::move(vsBuffers));
  if (!vs->Valid) {
    vs->Release();
    for (auto* b : psBuffers) TRefObject::Free(b);
    return nullptr;
  }
  auto* ps = new TDXPixelShader(device, code.PS, std::move(psBuffers));
  if (!ps->Valid) {
    vs->Release();
    ps->Release();
    return nullptr;
  }
  return TRef<TDXDrawingState>::Adopt(new TDXDrawingState(vs, ps));
}

// ---- Compiling HLSL sources

const String ShaderSourceFolder = u"..\\..\\Src\\Vek\\Shaders\\Sources11\\";

bool LoadCompiler() {
  // No HLSL compiler library exists on this platform: the load fails once,
  // with the same report as a missing library.
  static std::once_flag once;
  std::call_once(once, [] { DebugOutput(u"ERROR: Shader compile .dll not loaded: \"d3dcompiler_47.dll\""); });
  return false;
}

int32_t CompileFromFile(const String&, const std::string&, const std::string&, std::string& bytecode) {
  bytecode.clear();
  if (!LoadCompiler()) return static_cast<int32_t>(0x80004001u);
  return static_cast<int32_t>(0x80004001u);
}

void CompileShaders(TShadersCode& code, const String& vertexFile, const String& pixelFile,
                    const std::string& vertexEntry, const std::string& pixelEntry) {
  code.VS.clear();
  code.PS.clear();
  const String& psFile = pixelFile.empty() ? vertexFile : pixelFile;
  const bool ok = CompileFromFile(vertexFile, vertexEntry, "vs_4_0", code.VS) == 0 &&
                  CompileFromFile(psFile, pixelEntry, "ps_4_0", code.PS) == 0;
  code.Ready = ok;
  if (!ok) {
    code.VS.clear();
    code.PS.clear();
  }
}
