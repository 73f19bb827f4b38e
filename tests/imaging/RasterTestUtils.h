// Shared helpers of the rasteriser and painter tests: the oracle script's
// scene file, and coverage captured from a rasteriser.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/ImagingTools.h"
#include "imaging/ovRasterizer.h"
#include "imaging/ovRasterizerTypes.h"

namespace rastertest {

inline const std::string kPython = "/usr/bin/python3";
inline const std::string kOracle = std::string(OV_SOURCE_DIR) + "/tests/imaging/raster_oracle.py";

inline bool HaveOracle() { return access(kPython.c_str(), X_OK) == 0; }

// One scene of the oracle script: a path in its M/L/Q/C form and a mode.
struct Scene {
  std::string Name;
  int32_t Width = 0, Height = 0;
  bool EvenOdd = false;
  std::string Mode = "fill";  // "fill", "stroke W open|closed", "gradient X0 Y0 X1 Y1 C0 C1"
  TPath Path;
};

inline std::string SceneText(const std::vector<Scene>& scenes) {
  std::ostringstream out;
  out.precision(9);
  for (const Scene& s : scenes) {
    out << "scene " << s.Name << ' ' << s.Width << ' ' << s.Height << ' ' << (s.EvenOdd ? "evenodd" : "nonzero")
        << ' ' << s.Mode << '\n';
    for (int32_t i = 0; i < s.Path.Count; ++i) {
      const TPathItem& it = s.Path.Items[static_cast<size_t>(i)];
      if (it.Kind == pkMoveTo) {
        out << "M " << it.X << ' ' << it.Y << '\n';
      } else if (it.Kind == pkLineTo) {
        out << "L " << it.X << ' ' << it.Y << '\n';
      } else if (it.Kind == pkQuadratic) {
        const TPathItem& e = s.Path.Items[static_cast<size_t>(i + 1)];
        out << "Q " << it.X << ' ' << it.Y << ' ' << e.X << ' ' << e.Y << '\n';
        i += 1;
      } else if (it.Kind == pkCubic) {
        const TPathItem& c = s.Path.Items[static_cast<size_t>(i + 1)];
        const TPathItem& e = s.Path.Items[static_cast<size_t>(i + 2)];
        out << "C " << it.X << ' ' << it.Y << ' ' << c.X << ' ' << c.Y << ' ' << e.X << ' ' << e.Y << '\n';
        i += 2;
      }
    }
    out << "end\n";
  }
  return out.str();
}

inline void WriteText(const std::string& name, const std::string& text) {
  std::ofstream f(name, std::ios::binary);
  f << text;
}

// Coverage of every pixel of a Width x Height area, row by row, as a
// rasteriser reports it; Runs counts the callbacks per row.
struct Capture {
  int32_t Width = 0, Height = 0;
  std::vector<int32_t> Cov;
  std::vector<int32_t> Runs;
  bool Outside = false;  // a run outside the area was reported

  int32_t At(int32_t x, int32_t y) const { return Cov[static_cast<size_t>(y) * Width + x]; }
};

inline Capture Rasterize(const TPath& path, int32_t w, int32_t h, bool evenOdd) {
  Capture cap;
  cap.Width = w;
  cap.Height = h;
  cap.Cov.assign(static_cast<size_t>(w) * h, 0);
  cap.Runs.assign(static_cast<size_t>(h), 0);
  TRef<TOutline> outline = MakeRef<TOutline>();
  TRef<TRasterizer> raster = MakeRef<TRasterizer>();
  outline->EvenOdd = evenOdd;
  outline->OnSpan = [&cap](TOutline&, int32_t y, int32_t x0, int32_t x1, const int16_t* coverage) {
    if (y < 0 || y >= cap.Height || x0 < 0 || x1 >= cap.Width || x0 > x1) {
      cap.Outside = true;
      return;
    }
    ++cap.Runs[static_cast<size_t>(y)];
    for (int32_t x = x0; x <= x1; ++x) cap.Cov[static_cast<size_t>(y) * cap.Width + x] += coverage[x];
  };
  for (int32_t i = 0; i < path.Count; ++i) {
    const TPathItem& it = path.Items[static_cast<size_t>(i)];
    if (it.Kind == pkMoveTo) outline->MoveTo(TFloatPoint{it.X, it.Y});
    else outline->AddPoint(TFloatPoint{it.X, it.Y});
  }
  raster->Render(outline.Get(), w, h);
  return cap;
}

// A polygon as a path of moves and lines; each ring closes implicitly.
inline TPath Polygon(const std::vector<std::vector<TFloatPoint>>& rings) {
  TPath p;
  for (const auto& ring : rings) {
    for (size_t i = 0; i < ring.size(); ++i) PathAddItem(p, ring[i].X, ring[i].Y, i == 0 ? pkMoveTo : pkLineTo);
  }
  return p;
}

}  // namespace rastertest
