// The pixel shaders of the draw manager and its filters: the general and
// colour-grading shaders and the filter passes. Each code is the identity of
// a GLSL program of the Direct3D subset (it begins "DXBC" like a compiled
// container) and is turned into a shader object by TShader. The video
// shaders live in Dev3DVideoShaders; the plain premultiplied copy is entry 3
// of BuiltinShaders.
//
// Common interface: uv0 = TEXCOORD.xy, uv1 = TEXCOORD.zw, col = COLOR;
// texture slot i is TextureI (or the name given below) with the sampler of
// slot i; the constant buffer "PSBuffer" is a row of four-float registers in
// the order listed (each register set with four values, the last one may be
// shorter). Where a shader un-premultiplies, an alpha of 0 gives 0.
//
//   Unsharp       T0; (dx, dy, threshold, amount): 3 x 3 binomial blur b,
//                 d = c - b, rgb = c + d x amount where |d| >= threshold.
//   Premul4       T0 premultiplied: (rgb / a, a) x col, premultiplied again.
//   Premul3       T0 stencil s at uv0, T1 premultiplied content t at uv1:
//                 grey g of s, rgb = (s + (1 - s) g) x t.rgb / t.a,
//                 alpha = max(s.rgb) x t.a x col.a.
//   MotionBlur    T0, T1 at uv0; (a, b): (T0 + T1 x a) x b.
//   ColorGrading  T0 straight, volumes T1, T2; (f): lookup of rgb x col.rgb
//                 at the 32-entry texel centres, lerp by f; alpha s.a x col.a.
//   ColorGradePrem        as ColorGrading on the un-premultiplied colour x
//                 col, premultiplied again.
//   ColorGradeLinear      T0, curves T1, T2 (256 x 1); (f): per channel.
//   ColorGradeLinearPrem  as ColorGradeLinear, premultiplied.
//   ColorGrading1, ColorGradePrem1, ColorGradeLinear1, ColorGradeLinearPrem1
//                 as the four above with the lookup in T1 alone (no f):
//                 for a blend that takes one lookup whole.
//   Heightmap     Map (blue is height); (dx, dy): normal n x 0.5 + 0.5,
//                 alpha of the map.
//   Normalmap     Map at uv0, Content at uv1 shifted by (m.rg - 0.5) x (kx,
//                 ky); (kx, ky): the content un-premultiplied, alpha x col.a.
//   Blur7H/V      T0; (w0, w1, w2, w3), (step): seven taps at -3..3 steps
//                 with the coordinate clamped to 0..1.
//   Mix2          T0 at uv0, T1 at uv1; (f): lerp(T0, T1, f).
//   DirBox        T0; (step vector), (N, M): taps i = 0 while i <= N - 1,
//                 plus tap M - 1 weighted by frac(N), over N.
//   DirBoxMax     T0; (step vector), (N, mix): the average of DirBox with
//                 M = N, mixed towards the maximum of its taps.
//   DirBox2       as DirBox into target 0 and the maximum of the taps into
//                 target 1.
//   DirBox2B      the average of T0 into target 0, the maximum of T1 at the
//                 same taps into target 1.
//   BinomH/V      T0; (dx, dy): taps 1 4 6 4 1 / 16 along u or v.
#pragma once

#include <string>

#include "foundation/ovByteString.h"

enum class TPixelShader {
  Unsharp,
  Premul4,
  Premul3,
  MotionBlur,
  ColorGrading,
  ColorGradePrem,
  ColorGradeLinear,
  ColorGradeLinearPrem,
  Heightmap,
  Normalmap,
  Blur7H,
  Blur7V,
  Mix2,
  DirBox,
  DirBoxMax,
  DirBox2,
  DirBox2B,
  BinomH,
  BinomV,
  ColorGrading1,
  ColorGradePrem1,
  ColorGradeLinear1,
  ColorGradeLinearPrem1,
};
inline constexpr int kPixelShaderCount = 23;

// The code of a shader (its program is registered on first use).
const TByteString& PixelShaderCode(TPixelShader shader);

// Registers a pixel program given by its body (after the common inputs and
// the first output) and answers its code; shared with the video shaders.
// alphaIsVertexAlpha: the program's alpha is the interpolated vertex alpha
// whatever it samples (see AlphaIsVertexAlpha).
TByteString RegisterPixelProgram(const char* id, const std::string& body, bool alphaIsVertexAlpha = false);

// Whether the registered program of code writes the vertex alpha as its
// alpha: drawn over vertices that are all opaque, it writes alpha 1 at every
// pixel, and blending it over the target gives what writing it does.
bool AlphaIsVertexAlpha(const TByteString& code);
