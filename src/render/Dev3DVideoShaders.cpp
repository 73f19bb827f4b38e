/*
 * Builds the GLSL programs that turn the three alpha planes of a video frame into a graded
 * picture, and hands out their registered codes. Each program is one shared block of helper
 * functions followed by its own short main, and the joined text goes through RegisterPixelProgram
 * once, at the module's start or at an earlier request. After that VideoShaderCode is an array
 * lookup by enum value.
 */
#include "render/Dev3DVideoShaders.h"

#include <array>
#include <string>

#include "render/Dev3DPixelShaders.h"

namespace {

// Grade and Grade1 squeeze 0..1 into 0.015625..0.984375, the centres of the first and last of 32
// entries, so that filtering does not reach past the volume's ends. In FieldLuma a row of 3.0 with
// no field offset gives base 2.5 and t 0.25: a quarter of the way from the line at 2.5 to the one
// at 4.5. KeyAlpha with threshold 0.2, scale 5 and d 0.1 gives 0.01 x 25, a quarter of the vertex
// alpha.
const char* const kPlanes = R"(layout(binding = 0) uniform sampler2D Texture0;
layout(binding = 1) uniform sampler2D Texture1;
layout(binding = 2) uniform sampler2D Texture2;
layout(binding = 3) uniform sampler3D Texture3;
layout(binding = 4) uniform sampler3D Texture4;
// The chroma planes are read at their own coordinates (uv1): their texture
// is not always half the luma texture (sides are rounded up to powers of
// two, at least 32), so uv0 would miss them on some frame sizes.
vec3 Grade(float p0, float f) {
  vec3 k = vec3(texture(Texture2, vTexCoord.zw).a, texture(Texture1, vTexCoord.zw).a, p0) * 0.96875 + 0.015625;
  return mix(texture(Texture3, k), texture(Texture4, k), f).rgb;
}
// One volume taken whole: half the lookups of Grade.
vec3 Grade1(float p0) {
  vec3 k = vec3(texture(Texture2, vTexCoord.zw).a, texture(Texture1, vTexCoord.zw).a, p0) * 0.96875 + 0.015625;
  return texture(Texture3, k).rgb;
}
// Luma of one field: rows between two lines of the field are interpolated.
float FieldLuma(vec2 lines, vec2 field) {
  float h = lines.x;
  float row = vTexCoord.y * h + field.y;
  float base = floor(row / 2.0) * 2.0 + 0.5;
  float t = (row - base) / 2.0;
  float line0 = base + field.x;
  return mix(texture(Texture0, vec2(vTexCoord.x, line0 / h)).a, texture(Texture0, vec2(vTexCoord.x, (line0 + 2.0) / h)).a, t);
}
float KeyAlpha(vec2 key, vec2 uv) {
  float d = abs((texture(Texture1, vTexCoord.zw).a - uv.x) + (texture(Texture2, vTexCoord.zw).a - uv.y)) * 0.5;
  return d < key.x ? d * d * key.y * key.y * vColor.a : vColor.a;
}
)";

struct TEntry {
  const char* id;
  const char* body;
  // The output's alpha is the vertex alpha (not a chroma key's).
  bool alphaIsVertexAlpha;
};

// The order has to follow TVideoShader, because Table is indexed by the enum's value. The blocks
// declare their registers in the order in which DrawVideoFrame fills them, and the forms ending in
// 1 still declare data, so the later registers keep their numbers.
const TEntry kEntries[kVideoShaderCount] = {
    {"DXBC:ps.color_grade_video", R"(layout(std140, binding = 8) uniform PSBuffer { vec4 data; };
void main() { SV_Target = vec4(Grade(texture(Texture0, vTexCoord.xy).a, data.x), vColor.a); })", true},
    {"DXBC:ps.color_grade_deinter", R"(layout(std140, binding = 8) uniform PSBuffer { vec4 data; vec4 data1; vec4 data2; };
void main() { SV_Target = vec4(Grade(FieldLuma(data1.xy, data2.xy), data.x), vColor.a); })", true},
    {"DXBC:ps.color_grade_chromakey", R"(layout(std140, binding = 8) uniform PSBuffer { vec4 data; vec4 data1; vec4 data2; };
void main() { SV_Target = vec4(Grade(texture(Texture0, vTexCoord.xy).a, data.x), KeyAlpha(data1.xy, data2.xy)); })", false},
    {"DXBC:ps.color_grade_chroma_deinter",
     R"(layout(std140, binding = 8) uniform PSBuffer { vec4 data; vec4 data1; vec4 data2; vec4 data3; vec4 data4; };
void main() { SV_Target = vec4(Grade(FieldLuma(data1.xy, data2.xy), data.x), KeyAlpha(data3.xy, data4.xy)); })", false},
    {"DXBC:ps.color_grade_video1", R"(layout(std140, binding = 8) uniform PSBuffer { vec4 data; };
void main() { SV_Target = vec4(Grade1(texture(Texture0, vTexCoord.xy).a), vColor.a); })", true},
    {"DXBC:ps.color_grade_deinter1", R"(layout(std140, binding = 8) uniform PSBuffer { vec4 data; vec4 data1; vec4 data2; };
void main() { SV_Target = vec4(Grade1(FieldLuma(data1.xy, data2.xy)), vColor.a); })", true},
    {"DXBC:ps.color_grade_chromakey1", R"(layout(std140, binding = 8) uniform PSBuffer { vec4 data; vec4 data1; vec4 data2; };
void main() { SV_Target = vec4(Grade1(texture(Texture0, vTexCoord.xy).a), KeyAlpha(data1.xy, data2.xy)); })", false},
    {"DXBC:ps.color_grade_chroma_deinter1",
     R"(layout(std140, binding = 8) uniform PSBuffer { vec4 data; vec4 data1; vec4 data2; vec4 data3; vec4 data4; };
void main() { SV_Target = vec4(Grade1(FieldLuma(data1.xy, data2.xy)), KeyAlpha(data3.xy, data4.xy)); })", false},
};

// A function-local static, so a caller that comes before this module's own initialisers still gets
// a filled table, and threads that meet here register the programs once.
const std::array<TByteString, kVideoShaderCount>& Table() {
  static const std::array<TByteString, kVideoShaderCount> table = [] {
    std::array<TByteString, kVideoShaderCount> t;
    for (int i = 0; i < kVideoShaderCount; ++i)
      t[static_cast<size_t>(i)] = RegisterPixelProgram(kEntries[i].id, std::string(kPlanes) + kEntries[i].body,
                                                     kEntries[i].alphaIsVertexAlpha);
    return t;
  }();
  return table;
}

// The module's start.
[[maybe_unused]] const bool registered = (Table(), true);

}  // namespace

const TByteString& VideoShaderCode(TVideoShader shader) { return Table()[static_cast<size_t>(shader)]; }
