/*
 * Assembles GLSL pixel programs from shared pieces of text and registers them under string ids, so
 * that a caller picks a program by enum value and gets the code that names it. The macros and
 * bodies are joined into kEntries at compile time. MakeTable sends each entry through
 * RegisterPixelProgram, which adds the common head and passes the source to the shader registry,
 * and PixelShaderCode reads the finished table by index. A set behind a mutex keeps the ids
 * registered with alphaIsVertexAlpha.
 */
#include "render/Dev3DPixelShaders.h"

#include <array>
#include <mutex>
#include <set>
#include <string>

#include "platform/d3d11/d3dShaderCode.h"

namespace {

// The raw string starts right at #version because GLSL allows only white space and comments before
// it. The bodies use vTexCoord, vColor and SV_Target undeclared; a program with a second target,
// such as ps.DirBox2, declares location 1 itself.
const char* const kHead = R"(#version 450
in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target;
)";

// Texture declarations and helpers the bodies share.
#define OV_T0 "layout(binding = 0) uniform sampler2D Texture0;\n"
// OV_T1, OV_V12 and OV_C12 all declare Texture1 at binding 1, so a program can contain just one of
// the three.
#define OV_T1 "layout(binding = 1) uniform sampler2D Texture1;\n"
#define OV_V12 "layout(binding = 1) uniform sampler3D Texture1;\nlayout(binding = 2) uniform sampler3D Texture2;\n"
#define OV_C12 "layout(binding = 1) uniform sampler2D Texture1;\nlayout(binding = 2) uniform sampler2D Texture2;\n"
// Un-premultiplies; an alpha of 0 gives 0 (a UNORM target would store the
// quotient's NaN as 0 too).
#define OV_UNPREM "vec3 Unprem(vec4 s) { return s.a == 0.0 ? vec3(0.0) : s.rgb / s.a; }\n"
// Maps 0..1 onto the centres of the first and last of 32 texels: the factor is 31/32 and the
// offset half a texel, 1/64. So 0 becomes 0.015625, 1 becomes 0.984375 and 0.5 stays 0.5.
#define OV_K32 "vec3 K32(vec3 c) { return c * 0.96875 + 0.015625; }\n"
// One channel of a 256-entry curve (row 0 of t) at the coordinate K256
// gives of c: the lerp of the two entries around c x 255, computed here from
// the entries themselves. That is the value linear filtering gives there,
// without the filter's coarse weights, and llvmpipe fetches two texels for
// less than it filters one sample.
#define OV_CURVE                                                                     \
  "float Curve(sampler2D t, float c, int ch) {\n"                                    \
  "  float x = clamp(c, 0.0, 1.0) * 255.0;\n"                                         \
  "  float i = min(floor(x), 254.0);\n"                                               \
  "  int n = int(i);\n"                                                               \
  "  return mix(texelFetch(t, ivec2(n, 0), 0)[ch], texelFetch(t, ivec2(n + 1, 0), 0)[ch], x - i);\n" \
  "}\n"
// The graded colour of a straight colour c: through volumes (K32) or curves,
// blended between the lookups in slots 1 and 2 by f, or through the one in
// slot 1 alone.
#define OV_PSDATA "layout(std140, binding = 8) uniform PSBuffer { vec4 data; };\n"
// The mains below call Graded, so each volume or curve macro must define it with this signature
// and stand before the main in the joined text, as GLSL needs a declaration before its use.
#define OV_GRADE_VOLUMES \
  OV_V12 OV_K32 OV_PSDATA "vec3 Graded(vec3 c) { vec3 k = K32(c); return mix(texture(Texture1, k), texture(Texture2, k), data.x).rgb; }\n"
#define OV_GRADE_VOLUME \
  OV_V12 OV_K32 OV_PSDATA "vec3 Graded(vec3 c) { return texture(Texture1, K32(c)).rgb; }\n"
// Each channel goes through its own component of the curve texture. Curve caps the lower entry at
// 254 so that n + 1 stays within the 256 entries: c = 1 gives x = 255, i = 254 and a weight of 1,
// which is exactly entry 255.
#define OV_GRADE_CURVES                                                             \
  OV_C12 OV_CURVE OV_PSDATA                                                         \
  "vec3 Graded(vec3 c) {\n"                                                          \
  "  return vec3(mix(Curve(Texture1, c.r, 0), Curve(Texture2, c.r, 0), data.x),\n"   \
  "              mix(Curve(Texture1, c.g, 1), Curve(Texture2, c.g, 1), data.x),\n"   \
  "              mix(Curve(Texture1, c.b, 2), Curve(Texture2, c.b, 2), data.x));\n"  \
  "}\n"
#define OV_GRADE_CURVE \
  OV_C12 OV_CURVE OV_PSDATA \
  "vec3 Graded(vec3 c) { return vec3(Curve(Texture1, c.r, 0), Curve(Texture1, c.g, 1), Curve(Texture1, c.b, 2)); }\n"
// The mains: a straight picture, and a premultiplied one graded on its
// un-premultiplied colour and premultiplied again.
#define OV_GRADE_STRAIGHT                                    \
  OV_T0 "void main() {\n"                                    \
  "  vec4 s = texture(Texture0, vTexCoord.xy);\n"             \
  "  SV_Target = vec4(Graded(s.rgb * vColor.rgb), s.a * vColor.a);\n" \
  "}"
// The vertex colour is applied before the lookup, and the grade leaves alpha alone. For a texel of
// (0.25, 0, 0, 0.5) and a vertex colour of (1, 1, 1, 0.5) the lookup sees red 0.5, u.a is 0.25,
// and the graded colour is multiplied by that 0.25.
#define OV_GRADE_PREM                                       \
  OV_T0 OV_UNPREM "void main() {\n"                          \
  "  vec4 s = texture(Texture0, vTexCoord.xy);\n"             \
  "  vec4 u = vec4(Unprem(s), s.a) * vColor;\n"               \
  "  SV_Target = vec4(Graded(u.rgb) * u.a, u.a);\n"           \
  "}"
// The taps of the direction boxes: N taps i = 0 while i <= N - 1 (bounded,
// whatever N a caller sends), their sum and maximum, and the last tap.
#define OV_DIRBOX                                                                          \
  "layout(std140, binding = 8) uniform PSBuffer { vec4 direction; vec4 kSize; };\n"      \
  "const int kMaxTaps = 512;\n"                                                           \
  "void Taps(sampler2D t, float n, out vec4 sum, out vec4 mx) {\n"                       \
  "  sum = vec4(0.0); mx = vec4(0.0);\n"                                                 \
  "  for (int i = 0; i < kMaxTaps && float(i) <= n - 1.0; ++i) {\n"                    \
  "    vec4 s = texture(t, vTexCoord.xy + direction.xy * float(i));\n"                    \
  "    sum += s; mx = max(mx, s);\n"                                                     \
  "  }\n"                                                                                 \
  "}\n"                                                                                   \
  "vec4 At(sampler2D t, float i) { return texture(t, vTexCoord.xy + direction.xy * i); }\n" \
  "vec4 Average(vec4 sum, vec4 last, float n) { return n <= 0.0 ? vec4(0.0) : (sum + last * fract(n)) / n; }\n"

// Both members point to string literals, so kEntries needs no code run at start-up and is ready
// whenever another module's initialiser first reaches Table.
struct TEntry {
  const char* id;
  const char* body;
};

const TEntry kEntries[kPixelShaderCount] = {
    {"DXBC:ps.unsharp", OV_T0 R"(layout(std140, binding = 8) uniform PSBuffer { vec4 data; };
vec4 T(float x, float y) { return texture(Texture0, vTexCoord.xy + vec2(x, y)); }
void main() {
  float dx = data.x, dy = data.y;
  vec4 c = T(0.0, 0.0);
  vec4 blur = (T(-dx, -dy) + T(dx, -dy) + T(-dx, dy) + T(dx, dy) +
               2.0 * (T(-dx, 0.0) + T(dx, 0.0) + T(0.0, -dy) + T(0.0, dy)) + 4.0 * c) / 16.0;
  vec3 d = c.rgb - blur.rgb;
  vec3 sharp = c.rgb + d * data.w;
  SV_Target = vec4(mix(c.rgb, sharp, vec3(greaterThanEqual(abs(d), vec3(data.z)))), c.a);
})"},
    {"DXBC:ps.premul4", OV_T0 OV_UNPREM R"(void main() {
  vec4 s = texture(Texture0, vTexCoord.xy);
  vec4 u = vec4(Unprem(s), s.a) * vColor;
  SV_Target = vec4(u.rgb * u.a, u.a);
})"},
    {"DXBC:ps.premul3", OV_T0 OV_T1 OV_UNPREM R"(void main() {
  vec4 s = texture(Texture0, vTexCoord.xy);
  vec4 t = texture(Texture1, vTexCoord.zw);
  float g = (1.0 - abs(s.r - s.g)) * (1.0 - abs(s.g - s.b)) * (1.0 - abs(s.b - s.r));
  vec3 tint = s.rgb + (1.0 - s.rgb) * g;
  float m = max(s.r, max(s.g, s.b));
  SV_Target = vec4(tint * Unprem(t), m * t.a * vColor.a);
})"},
    {"DXBC:ps.motion_blur", OV_T0 OV_T1 R"(layout(std140, binding = 8) uniform PSBuffer { vec4 data; };
void main() {
  SV_Target = (texture(Texture0, vTexCoord.xy) + texture(Texture1, vTexCoord.xy) * data.x) * data.y;
})"},
    {"DXBC:ps.color_grading", OV_GRADE_VOLUMES OV_GRADE_STRAIGHT},
    {"DXBC:ps.color_grade_prem", OV_GRADE_VOLUMES OV_GRADE_PREM},
    {"DXBC:ps.color_grade_linear", OV_GRADE_CURVES OV_GRADE_STRAIGHT},
    {"DXBC:ps.color_grade_linear_prem", OV_GRADE_CURVES OV_GRADE_PREM},
    {"DXBC:ps.heightmap", R"(layout(binding = 0) uniform sampler2D Map;
layout(std140, binding = 8) uniform PSBuffer { vec4 data; };
float H(float x, float y) { return texture(Map, vTexCoord.xy + vec2(x, y)).b; }
void main() {
  float l = H(-data.x, 0.0), r = H(data.x, 0.0), t = H(0.0, -data.y), b = H(0.0, data.y);
  vec3 v = vec3((l - r) / 2.0, (b - t) / 2.0, data.y);
  float len = length(v);
  vec3 n = len == 0.0 ? vec3(0.0) : v / len;
  SV_Target = vec4(n * 0.5 + 0.5, texture(Map, vTexCoord.xy).a);
})"},
    {"DXBC:ps.normalmap", OV_UNPREM R"(layout(binding = 0) uniform sampler2D Map;
layout(binding = 1) uniform sampler2D Content;
layout(std140, binding = 8) uniform PSBuffer { vec4 coeff; };
void main() {
  vec4 m = texture(Map, vTexCoord.xy);
  vec4 c = texture(Content, vTexCoord.zw + (m.rg - 0.5) * coeff.xy);
  SV_Target = vec4(Unprem(c), c.a * vColor.a);
})"},
    {"DXBC:ps.Blur7H", OV_T0 R"(layout(std140, binding = 8) uniform PSBuffer { vec4 data; vec4 data2; };
void main() {
  vec4 sum = vec4(0.0);
  for (int i = -3; i <= 3; ++i)
    sum += data[3 - abs(i)] * texture(Texture0, vec2(clamp(vTexCoord.x + float(i) * data2.x, 0.0, 1.0), vTexCoord.y));
  SV_Target = sum;
})"},
    {"DXBC:ps.Blur7V", OV_T0 R"(layout(std140, binding = 8) uniform PSBuffer { vec4 data; vec4 data2; };
void main() {
  vec4 sum = vec4(0.0);
  for (int i = -3; i <= 3; ++i)
    sum += data[3 - abs(i)] * texture(Texture0, vec2(vTexCoord.x, clamp(vTexCoord.y + float(i) * data2.x, 0.0, 1.0)));
  SV_Target = sum;
})"},
    {"DXBC:ps.Mix2", OV_T0 OV_T1 R"(layout(std140, binding = 8) uniform PSBuffer { vec4 data; };
void main() { SV_Target = mix(texture(Texture0, vTexCoord.xy), texture(Texture1, vTexCoord.zw), data.x); })"},
    {"DXBC:ps.DirBox", OV_T0 OV_DIRBOX R"(void main() {
  vec4 sum, mx;
  Taps(Texture0, kSize.x, sum, mx);
  SV_Target = Average(sum, At(Texture0, kSize.y - 1.0), kSize.x);
})"},
    {"DXBC:ps.DirBoxMax", OV_T0 OV_DIRBOX R"(void main() {
  vec4 sum, mx;
  Taps(Texture0, kSize.x, sum, mx);
  vec4 last = At(Texture0, kSize.x - 1.0);
  SV_Target = mix(Average(sum, last, kSize.x), max(mx, last), kSize.y);
})"},
    {"DXBC:ps.DirBox2", OV_T0 OV_DIRBOX R"(layout(location = 1) out vec4 SV_Target1;
void main() {
  vec4 sum, mx;
  Taps(Texture0, kSize.x, sum, mx);
  SV_Target = Average(sum, At(Texture0, kSize.y - 1.0), kSize.x);
  SV_Target1 = max(mx, At(Texture0, kSize.x - 1.0));
})"},
    {"DXBC:ps.DirBox2B", OV_T0 OV_T1 OV_DIRBOX R"(layout(location = 1) out vec4 SV_Target1;
void main() {
  vec4 sum, mx, sum1, mx1;
  Taps(Texture0, kSize.x, sum, mx);
  Taps(Texture1, kSize.x, sum1, mx1);
  SV_Target = Average(sum, At(Texture0, kSize.y - 1.0), kSize.x);
  SV_Target1 = max(mx1, At(Texture1, kSize.x - 1.0));
})"},
    {"DXBC:ps.BinomH", OV_T0 R"(layout(std140, binding = 8) uniform PSBuffer { vec4 invtexsz; };
vec4 T(float k) { return texture(Texture0, vTexCoord.xy + vec2(k * invtexsz.x, 0.0)); }
void main() { SV_Target = (T(-2.0) + 4.0 * T(-1.0) + 6.0 * T(0.0) + 4.0 * T(1.0) + T(2.0)) / 16.0; })"},
    {"DXBC:ps.BinomV", OV_T0 R"(layout(std140, binding = 8) uniform PSBuffer { vec4 invtexsz; };
vec4 T(float k) { return texture(Texture0, vTexCoord.xy + vec2(0.0, k * invtexsz.y)); }
void main() { SV_Target = (T(-2.0) + 4.0 * T(-1.0) + 6.0 * T(0.0) + 4.0 * T(1.0) + T(2.0)) / 16.0; })"},
    {"DXBC:ps.color_grading_one", OV_GRADE_VOLUME OV_GRADE_STRAIGHT},
    {"DXBC:ps.color_grade_prem_one", OV_GRADE_VOLUME OV_GRADE_PREM},
    {"DXBC:ps.color_grade_linear_one", OV_GRADE_CURVE OV_GRADE_STRAIGHT},
    {"DXBC:ps.color_grade_linear_prem_one", OV_GRADE_CURVE OV_GRADE_PREM},
};

std::array<TByteString, kPixelShaderCount> MakeTable() {
  std::array<TByteString, kPixelShaderCount> t;
  for (int i = 0; i < kPixelShaderCount; ++i)
    t[static_cast<size_t>(i)] = RegisterPixelProgram(kEntries[i].id, kEntries[i].body);
  return t;
}

// The local static makes MakeTable run once, even when threads race for the first call, and lets
// another module's initialiser use the table before registered below has been set.
const std::array<TByteString, kPixelShaderCount>& Table() {
  static const std::array<TByteString, kPixelShaderCount> table = MakeTable();
  return table;
}

// The module's start.
[[maybe_unused]] const bool registered = (Table(), true);

}  // namespace

namespace {

// The less<> comparator lets find compare the ids with a code's view without building a
// std::string.
struct TVertexAlphaPrograms {
  std::mutex lock;
  std::set<std::string, std::less<>> ids;
};

// Never deleted, so a look-up still works while static objects are being destroyed at exit.
TVertexAlphaPrograms& VertexAlphaPrograms() {
  static TVertexAlphaPrograms* programs = new TVertexAlphaPrograms;  // lives as long as the process
  return *programs;
}

}  // namespace

// The id is the key throughout: the registry files the source under it, the set remembers it and
// the returned code is built from it. The body must bring its own samplers, uniform block and
// main. Registering an id again without the flag does not take it out of the set.
TByteString RegisterPixelProgram(const char* id, const std::string& body, bool alphaIsVertexAlpha) {
  std::string src = kHead;
  src += body;
  src += "\n";
  d3d11::RegisterShaderCode(id, d3d11::TShaderStage::Pixel, std::move(src));
  if (alphaIsVertexAlpha) {
    TVertexAlphaPrograms& p = VertexAlphaPrograms();
    std::lock_guard l(p.lock);
    p.ids.emplace(id);
  }
  return TByteString(id);
}

// Compares the text of the id, so an equal code built elsewhere finds the same entry. A code
// registered without the flag, or not at all, gives false.
bool AlphaIsVertexAlpha(const TByteString& code) {
  TVertexAlphaPrograms& p = VertexAlphaPrograms();
  std::lock_guard l(p.lock);
  return p.ids.find(code.View()) != p.ids.end();
}

// The first use registers all 23 programs, not just the one asked for. The value is an index with
// no range check, so shader must be one of the enumerators.
const TByteString& PixelShaderCode(TPixelShader shader) { return Table()[static_cast<size_t>(shader)]; }
