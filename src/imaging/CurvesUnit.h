// Contour curves: a curve through a few (input, output) points on the
// 0..255 scale, sampled into a 256-entry table, that reshapes the falloff of
// a shadow mask. Ten presets are built in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ovFloatTypes.h"
#include "foundation/ovStream.h"

// The built-in presets: 0 "Linear", 1 "Cone", 2 "Cone - Inverted", 3 "Cove -
// Deep", 4 "Cove - Shallow", 5 "Gaussian", 6 "Half Round", 7 "Ring", 8 "Ring
// - Double", 9 "Tooth".
inline constexpr int32_t CurvePresetCount = 10;

class TCurvesData {
 public:
  // Reset; Preset 0.
  TCurvesData();

  // The loaded preset; -1 after an index outside 0..CurvePresetCount - 1.
  int32_t Preset = 0;
  std::string Name;
  TPoint FirstPoint{0, 0};
  TPoint LastPoint{255, 255};
  std::vector<TPoint> Points;  // the inner points, in curve order
  std::array<uint8_t, 256> Table{};

  // First (0, 0), last (255, 255), no inner points, the identity table.
  void Reset();
  // Loads a built-in preset. Another index sets Preset -1 and clears Name
  // but keeps the curve and its table.
  void SetPreset(int32_t index);
  // Reads a point count (16-bit big-endian, 2..255) and that many points
  // (x, y as 16-bit big-endian, each 0..255): first, inner ones, last. True
  // with the table rebuilt; a bad count or point, or data cut short, resets
  // the curve and answers false.
  bool LoadFromStream(TStream& stream);
  // Samples the curve into Table: Catmull-Rom segments between neighbouring
  // control points (an inner point on the x of the one before is skipped),
  // each stepped 1000 times; flat before the first and after the last
  // point; every control point exact.
  void RebuildTable();
};

// A preset's data as stored: name length (32-bit little-endian), name, then
// what LoadFromStream reads. Empty for an index outside the presets.
std::string CurvePresetBytes(int32_t index);
