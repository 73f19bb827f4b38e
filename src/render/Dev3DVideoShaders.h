// The pixel shaders that draw a video frame from its three planes through a
// colour-grading volume (codes of GLSL programs, as in Dev3DPixelShaders).
//
// Planes are read through their alpha: P0 = Texture0(uv0).a (luma), P1 =
// Texture1(uv1).a, P2 = Texture2(uv1).a (chroma, both planes of one size at
// the coordinates of plane 1); the volumes Texture3 and
// Texture4 are looked up at the 32-entry texel centres of (P2, P1, P0) and
// mixed by f: rgb = lerp(Texture3(k), Texture4(k), f).rgb. Registers:
//   Video             (f); alpha = col.a.
//   Deinter           (f), (H, 1 / H), (field, offset): luma from the lines
//                     of one field, rows interpolated between them.
//   ChromaKey         (f), (threshold, scale), (keyU, keyV): alpha =
//                     d^2 x scale^2 x col.a where the chroma distance d is
//                     below the threshold, else col.a.
//   ChromaDeinter     (f), (H, 1 / H), (field, offset), (threshold, scale),
//                     (keyU, keyV).
// Each has a form ending in 1 that takes the volume Texture3 whole (no
// Texture4, f unused): the same picture as f = 0, at half the lookups.
#pragma once

#include "foundation/ovByteString.h"

enum class TVideoShader { Video, Deinter, ChromaKey, ChromaDeinter, Video1, Deinter1, ChromaKey1, ChromaDeinter1 };
inline constexpr int kVideoShaderCount = 8;

const TByteString& VideoShaderCode(TVideoShader shader);
