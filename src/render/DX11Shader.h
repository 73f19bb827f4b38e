// Shader stages of the back end: the vertex and pixel stage objects, the
// per-draw pixel state (blend state, samplers, texture views), their
// pairing into a drawing state, input layouts, and the run-time compilation
// of HLSL source files, which this platform does not have (every request
// goes through the missing-compiler path).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ovByteString.h"
#include "foundation/ovString.h"
#include "render/DX11Buffers.h"

struct TShadersCode {
  bool Ready = false;
  std::string VS;  // vertex-stage bytecode
  std::string PS;  // pixel-stage bytecode
};

class TDXShaderParams : public TDXResource {
 public:
  // Takes over one reference of each buffer.
  TDXShaderParams(TDXDevice* device, std::vector<TDXConstantBuffer*> buffers);
  int32_t BufferCount = 0;
  std::vector<TDXConstantBuffer*> Buffers;
  std::vector<d3d11::ID3D11Buffer*> BufferInterfaces;
  void Dispose() override;
  bool Apply() override { return Valid; }
};

struct TDXInputLayoutDesc {
  std::vector<d3d11::D3D11_INPUT_ELEMENT_DESC> Elements;
  std::vector<std::string> SemanticNames;  // 8-bit names the elements point to
};

class TDXVertexShader : public TDXShaderParams {
 public:
  // A parameter type above 3 in the layout is an assertion failure.
  TDXVertexShader(TDXDevice* device, const TDXParamsList& layout, const std::string& bytecode,
                  std::vector<TDXConstantBuffer*> buffers);
  d3d11::ID3D11VertexShader* Shader = nullptr;
  TDXInputLayoutDesc LayoutDesc;
  d3d11::ID3D11InputLayout* InputLayout = nullptr;
  void Dispose() override;
  bool Apply() override;
};

struct TShaderTextureParam {
  d3d11::ID3D11ShaderResourceView* ResourceView = nullptr;  // not counted
  uint8_t Filter = 0;
  uint8_t AddressU = 0, AddressV = 0;
  float LodBias = 0;
  uint8_t Anisotropic = 0;
};
using TDXShaderTextureParamsArray = std::vector<TShaderTextureParam>;

class TDXPixelShaderParams : public TRefObject {
 public:
  // An unknown blend mode, or a state the device refuses, is an assertion
  // failure.
  TDXPixelShaderParams(TDXDevice* device, uint8_t blendMode, const TDXShaderTextureParamsArray& textures);
  TDXPixelShaderParams() = default;
  std::vector<d3d11::ID3D11ShaderResourceView*> Textures;
  d3d11::ID3D11BlendState* BlendState = nullptr;
  std::vector<d3d11::ID3D11SamplerState*> Samplers;
  // Takes the states of another draw; the lists keep their memory, so a
  // reused set allocates nothing once it has held as many textures.
  void Assign(TDXDevice* device, uint8_t blendMode, const TDXShaderTextureParamsArray& textures);
  // Releases the states and views, keeping the lists' memory.
  void ReleaseStates();
  void Dispose() override;
};

class TDXPixelShader : public TDXShaderParams {
 public:
  TDXPixelShader(TDXDevice* device, const std::string& bytecode, std::vector<TDXConstantBuffer*> buffers);
  d3d11::ID3D11PixelShader* Shader = nullptr;
  TDXPixelShaderParams* DrawingParams = nullptr;  // not owned
  void Dispose() override;
  bool Apply() override;
};

class TDXDrawingState : public TRefObject {
 public:
  TDXDrawingState(TDXVertexShader* vs, TDXPixelShader* ps);  // takes both over
  bool Valid = false;
  TDXPixelShader* PixelShader = nullptr;
  TDXVertexShader* VertexShader = nullptr;
  bool Apply(TDXPixelShaderParams* params);
  void Dispose() override;
};

// The blend and sampler descriptions of the drawing state.
bool BlendDescription(uint8_t blendMode, d3d11::D3D11_BLEND_DESC& desc);
d3d11::D3D11_SAMPLER_DESC SamplerDescription(const TShaderTextureParam& p);
// Input-element format of a parameter type (assertion failure above 3).
d3d11::DXGI_FORMAT InputElementFormat(uint8_t type);

// Null unless code.Ready; a failed stage gives null and releases what was
// made (with the buffer references the stages took).
TRef<TDXDrawingState> CreateDrawingState(TDXDevice* device, const TShadersCode& code, const TDXParamsList& layout,
                                         std::vector<TDXConstantBuffer*> vsBuffers,
                                         std::vector<TDXConstantBuffer*> psBuffers);

// The HLSL source folder, relative as the program has it.
extern const String ShaderSourceFolder;
// Loads the compiler once; answers whether it is usable (never here).
bool LoadCompiler();
// 0x80004001 with empty bytecode when there is no compiler.
int32_t CompileFromFile(const String& file, const std::string& entry, const std::string& profile,
                        std::string& bytecode);
void CompileShaders(TShadersCode& code, const String& vertexFile, const String& pixelFile,
                    const std::string& vertexEntry, const std::string& pixelEntry);
