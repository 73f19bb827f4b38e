// The ten built-in shader entries. Each entry is the identity of a GLSL
// program of the Direct3D subset (it begins "DXBC" like a compiled
// container); the programs compute what the entries are defined to:
//   0 vertex: position = (POSITION.xyz, 1) x ProjMatrix ("MatrixBuffer");
//   1 vertex: position = (x / (w / 2), y / (h / 2), z / h, 1) with
//     viewportSize = (w, h) ("VSBuffer");
//   2 pixel: the texture sample;
//   3 pixel: premultiplied sample, un-premultiplied, times the colour,
//     premultiplied again (5 is the same program);
//   4 pixel: premultiplied sample with its alpha times the colour's alpha;
//   6 pixel: sample x colour (8 is the same program);
//   7 pixel: (sample.rgb, sample.a x colour.a);
//   9 pixel: the colour.
// Where the un-premultiplication divides by an alpha of 0, the result is 0,
// as a UNORM target stores the quotient's NaN.
#pragma once

#include <array>

#include "foundation/ovByteString.h"

inline constexpr int kBuiltinShaderCount = 10;

// The table; the programs are registered with the Direct3D subset on first
// use (and at the module's start).
const std::array<TByteString, kBuiltinShaderCount>& BuiltinShaders();
