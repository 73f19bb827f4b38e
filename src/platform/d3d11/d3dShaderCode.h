// Shader programs of the Direct3D subset: "bytecode" handed to
// CreateVertexShader and CreatePixelShader is the identity of a GLSL program
// registered here (the strings begin "DXBC" as compiled containers do, so
// callers that test for that prefix keep working).
//
// Interface the programs follow, so that stages pair and buffers bind as the
// Direct3D calls say:
// - vertex inputs are named by their semantic ("POSITION", "TEXCOORD",
//   "COLOR"; vec4 each), matched to the input layout by name;
// - the vertex stage writes "out vec4 vTexCoord; out vec4 vColor;", the pixel
//   stage reads them and writes "layout(location = 0) out vec4 SV_Target";
// - constant buffer slot i of the vertex stage is uniform-block binding i,
//   slot i of the pixel stage binding 8 + i;
// - texture slot i (with sampler slot i) is texture unit i.
#pragma once

#include <string>
#include <string_view>

namespace d3d11 {

enum class TShaderStage { Vertex, Pixel };

// Registers (or replaces) the GLSL source of an identity; thread-safe.
void RegisterShaderCode(std::string_view bytecode, TShaderStage stage, std::string glsl);
// The source registered for the identity and stage; empty when there is none.
std::string FindShaderCode(std::string_view bytecode, TShaderStage stage);

// First uniform-block binding of the pixel stage's constant buffers.
inline constexpr unsigned kPixelConstantBindingBase = 8;

}  // namespace d3d11
