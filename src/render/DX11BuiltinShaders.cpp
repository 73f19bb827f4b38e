#include "render/DX11BuiltinShaders.h"

#include <string>

#include "platform/d3d11/d3dShaderCode.h"

namespace {

using d3d11::TShaderStage;

const char* const kVertexHead = R"(#version 450
in vec4 POSITION;
in vec4 TEXCOORD;
in vec4 COLOR;
out vec4 vTexCoord;
out vec4 vColor;
out gl_PerVertex { vec4 gl_Position; };
)";

const char* const kPixelHead = R"(#version 450
in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target;
layout(binding = 0) uniform sampler2D shaderTexture;
)";

struct TEntry {
  const char* id;
  TShaderStage stage;
  const char* body;
};

const TEntry kEntries[kBuiltinShaderCount] = {
    {"DXBC:vs.matrix", TShaderStage::Vertex,
     R"(layout(std140, binding = 0) uniform MatrixBuffer { mat4 ProjMatrix; };
void main() {
  gl_Position = vec4(POSITION.xyz, 1.0) * ProjMatrix;
  vTexCoord = TEXCOORD;
  vColor = COLOR;
})"},
    {"DXBC:vs.viewport", TShaderStage::Vertex,
     R"(layout(std140, binding = 0) uniform VSBuffer { vec4 viewportSize; };
void main() {
  gl_Position = vec4(POSITION.x / (viewportSize.x / 2.0), POSITION.y / (viewportSize.y / 2.0),
                     POSITION.z / viewportSize.y, 1.0);
  vTexCoord = TEXCOORD;
  vColor = COLOR;
})"},
    {"DXBC:ps.texture", TShaderStage::Pixel, R"(void main() { SV_Target = texture(shaderTexture, vTexCoord.xy); })"},
    {"DXBC:ps.premul.color", TShaderStage::Pixel,
     R"(void main() {
  vec4 s = texture(shaderTexture, vTexCoord.xy);
  if (s.a == 0.0) { SV_Target = vec4(0.0); return; }
  s.rgb = s.rgb / s.a;
  s = s * vColor;
  SV_Target = vec4(s.rgb * s.a, s.a);
})"},
    {"DXBC:ps.premul.alpha", TShaderStage::Pixel,
     R"(void main() {
  vec4 s = texture(shaderTexture, vTexCoord.xy);
  if (s.a == 0.0) { SV_Target = vec4(0.0); return; }
  s.rgb = s.rgb / s.a;
  float a = s.a * vColor.a;
  SV_Target = vec4(s.rgb * a, a);
})"},
    {"DXBC:ps.premul.color", TShaderStage::Pixel, nullptr},
    {"DXBC:ps.straight.color", TShaderStage::Pixel,
     R"(void main() { SV_Target = texture(shaderTexture, vTexCoord.xy) * vColor; })"},
    {"DXBC:ps.straight.alpha", TShaderStage::Pixel,
     R"(void main() {
  vec4 s = texture(shaderTexture, vTexCoord.xy);
  SV_Target = vec4(s.rgb, s.a * vColor.a);
})"},
    {"DXBC:ps.straight.color", TShaderStage::Pixel, nullptr},
    {"DXBC:ps.color", TShaderStage::Pixel, R"(void main() { SV_Target = vColor; })"},
};

std::array<TByteString, kBuiltinShaderCount> MakeTable() {
  std::array<TByteString, kBuiltinShaderCount> t;
  for (int i = 0; i < kBuiltinShaderCount; ++i) {
    const TEntry& e = kEntries[i];
    t[static_cast<size_t>(i)] = TByteString(e.id);
    if (!e.body) continue;  // the same program as an earlier entry
    std::string src = e.stage == TShaderStage::Vertex ? kVertexHead : kPixelHead;
    src += e.body;
    src += "\n";
    d3d11::RegisterShaderCode(e.id, e.stage, std::move(src));
  }
  return t;
}

// The module's start.
[[maybe_unused]] const bool registered = (BuiltinShaders(), true);

}  // namespace

const std::array<TByteString, kBuiltinShaderCount>& BuiltinShaders() {
  static const std::array<TByteString, kBuiltinShaderCount> table = MakeTable();
  return table;
}
