// Show objects: placement against an independent numpy model (fit modes,
// position modes, angles, the depth row, three-deep parents), hit tests
// through the slide camera, visibility windows, readiness and the order in
// which overlapping objects are hit.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../imaging/ImagingTools.h"
#include "show/ovVekObjects4.h"
#include "show/ovVekSlide.h"

namespace in_ovVekObjects4Test {

namespace {

struct TNode {
  int parent;  // -1: the slide
  float w, h;
  int fit, posMode;
  float px, py, pz, sx, sy, angle, ax, ay, cx, cy;
};

struct TTree {
  float slideW = 800, slideH = 600, slideSX = 100, slideSY = 100;
  std::vector<TNode> nodes;
};

// A slide built by hand: objects and their property objects, values set
// directly (no key frames), layout run once.
class TBuiltTree {
 public:
  TRef<TVekSlideHost> host;
  std::vector<TRef<TVekObjectProps>> props;  // outlive the slide
  TRef<TVekSlide> slide;
  std::vector<TVekObject*> objects;

  explicit TBuiltTree(const TTree& t) {
    host = MakeRef<TVekSlideHost>([] { return TSize{800, 600}; }, [](StringView) { return nullptr; });
    slide = MakeRef<TVekSlide>(host.Get(), 0, nullptr);
    slide->SetNaturalSize(t.slideW, t.slideH);
    slide->Props->Values[kFieldScaleX] = t.slideSX;
    slide->Props->Values[kFieldScaleY] = t.slideSY;
    // Sampling would evaluate the (absent) key frames over the set values.
    slide->SizesComputed = true;
    for (const TNode& n : t.nodes) {
      props.push_back(MakeRef<TVekObjectProps>());
      TVekObjectProps* p = props.back().Get();
      TVekObject* parent = n.parent < 0 ? slide.Get() : objects[static_cast<size_t>(n.parent)];
      TRef<TVekObject> o = MakeRef<TVekObject>(parent, p);
      o->SetNaturalSize(n.w, n.h);
      o->FitMode = static_cast<uint8_t>(n.fit);
      o->PosMode = static_cast<uint8_t>(n.posMode);
      const float values[][2] = {{kFieldPosX, n.px},   {kFieldPosY, n.py},       {kFieldPosZ, n.pz},
                                 {kFieldScaleX, n.sx}, {kFieldScaleY, n.sy},     {kFieldAngle, n.angle},
                                 {kFieldAngleX, n.ax}, {kFieldAngleY, n.ay},     {kFieldCenterX, n.cx},
                                 {kFieldCenterY, n.cy}};
      for (const auto& v : values) p->Values[static_cast<size_t>(v[0])] = v[1];
      objects.push_back(o.Get());
    }
    slide->UpdateLayout(true);
  }
  ~TBuiltTree() { slide = nullptr; }
};

const std::vector<TTree>& Trees() {
  static const std::vector<TTree> trees = {
      // Defaults: centred, fitted, unrotated.
      {800, 600, 100, 100, {{-1, 200, 100, 1, 1, 0, 0, 0, 100, 100, 0, 0, 0, 0, 0}}},
      // Cover and place-into, absolute and percent positions, centres.
      {800, 600, 100, 100,
       {{-1, 100, 50, 2, 1, 20, -30, 0, 50, 40, 0, 0, 0, -100, -100},
        {-1, 100, 50, 1, 0, 120, 80, 0, 30, 30, 0, 0, 0, 100, 100},
        {-1, 64, 480, 1, 1, -50, 50, 10, 25, 60, 15, 0, 0, 20, -40}}},
      // Every angle, depth, and a view scale that is not 100.
      {1024, 768, 75, 90,
       {{-1, 300, 200, 1, 1, 10, 5, 20, 40, 30, 30, 20, -25, 0, 0},
        {-1, 300, 200, 2, 0, -100, 60, -15, 20, 25, -40, -30, 35, 50, -20}}},
      // Three deep: every level rotated, the depth row scaled by ScaleY.
      {800, 600, 100, 100,
       {{-1, 400, 300, 1, 1, 10, -10, 5, 60, 50, 20, 15, -10, 0, 0},
        {0, 200, 200, 2, 1, 30, 20, -20, 40, 70, 45, -20, 25, 30, 10},
        {1, 100, 60, 1, 0, -40, 25, 30, 50, 35, -60, 10, 20, -50, 60}}},
  };
  return trees;
}

TEST(VekObjectLayoutOracle, MatchesTheNumpyModel) {
  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  {
    std::ofstream in(dir.File("cases.txt"));
    for (const TTree& t : Trees()) {
      std::ofstream one(dir.File("tree" + std::to_string(&t - Trees().data()) + ".txt"));
      one << "slide " << t.slideW << " " << t.slideH << " " << t.slideSX << " " << t.slideSY << "\n";
      for (const TNode& n : t.nodes)
        one << "obj " << n.parent << " " << n.w << " " << n.h << " " << n.fit << " " << n.posMode << " " << n.px << " "
            << n.py << " " << n.pz << " " << n.sx << " " << n.sy << " " << n.angle << " " << n.ax << " " << n.ay
            << " " << n.cx << " " << n.cy << "\n";
    }
  }
  const std::string script = std::string(OV_SOURCE_DIR) + "/tests/show/layout_oracle.py";
  for (size_t ti = 0; ti < Trees().size(); ++ti) {
    const std::string name = "tree" + std::to_string(ti);
    ASSERT_TRUE(testing_imaging::RunProgram(
        {"/usr/bin/python3", script, dir.File(name + ".txt"), dir.File(name + ".out")}));
    std::ifstream out(dir.File(name + ".out"));
    TBuiltTree built(Trees()[ti]);
    size_t i = 0;
    for (std::string line; std::getline(out, line); ++i) {
      ASSERT_LT(i, built.objects.size());
      std::istringstream s(line);
      double e[14];
      for (double& v : e) s >> v;
      const TVekObject* o = built.objects[i];
      const TBasis3D& t = o->Transform;
      const double got[14] = {t.Origin.X, t.Origin.Y, t.Origin.Z, t.U.X, t.U.Y, t.U.Z, t.V.X,
                              t.V.Y,      t.V.Z,      t.W.X,      t.W.Y, t.W.Z, o->Origin.X, o->Origin.Y};
      for (int k = 0; k < 14; ++k)
        EXPECT_NEAR(got[k], e[k], 1e-4 * std::max(1.0, std::fabs(e[k])))
            << "tree " << ti << " object " << i << " value " << k;
    }
    EXPECT_EQ(i, built.objects.size());
  }
}

TEST(VekObjectLayout, FitAndCentreEdgeCases) {
  struct TCase {
    int fit;
    float cx, cy;
    double scale;
    TFloatPoint origin;
  };
  // A 100 x 50 object in the 200 x 200 parent below (the slide's child).
  const TCase cases[] = {
      {2, 0, 0, 4, {-50, -25}},       // cover
      {1, 0, 0, 2, {-50, -25}},       // place into
      {1, -100, -100, 2, {0, 0}},     // anchor at the top-left corner
      {1, 100, 100, 2, {-100, -50}},  // at the bottom-right corner
  };
  for (const TCase& c : cases) {
    TTree t{200, 200, 100, 100, {{-1, 100, 50, c.fit, 1, 0, 0, 0, 100, 100, 0, 0, 0, c.cx, c.cy}}};
    TBuiltTree b(t);
    const TVekObject* o = b.objects[0];
    EXPECT_DOUBLE_EQ(o->ScaleX, c.scale);
    EXPECT_DOUBLE_EQ(o->ScaleY, c.scale);
    EXPECT_FLOAT_EQ(o->Origin.X, c.origin.X);
    EXPECT_FLOAT_EQ(o->Origin.Y, c.origin.Y);
  }
  // A zero side collapses a place-into object to nothing.
  TBuiltTree zero({200, 200, 100, 100, {{-1, 0, 50, 1, 1, 0, 0, 0, 100, 100, 0, 0, 0, 0, 0}}});
  EXPECT_EQ(zero.objects[0]->ScaleX, 0);
  EXPECT_FALSE(zero.objects[0]->TransformValid);
}

// Points just inside each projected corner hit, one pixel beyond misses.
TEST(VekObjectHitTest, ProjectedCornersHitAndOnePixelOutsideMisses) {
  for (size_t ti = 0; ti < Trees().size(); ++ti) {
    TBuiltTree b(Trees()[ti]);
    for (size_t i = 0; i < b.objects.size(); ++i) {
      TVekObject* o = b.objects[i];
      TFloatPoint c[4];
      o->GetScreenCorners(c, 4, 0);
      const float mx = (c[0].X + c[1].X + c[2].X + c[3].X) / 4, my = (c[0].Y + c[1].Y + c[2].Y + c[3].Y) / 4;
      for (int k = 0; k < 4; ++k) {
        const float dx = mx - c[k].X, dy = my - c[k].Y, len = std::hypot(dx, dy);
        ASSERT_GT(len, 2) << "tree " << ti << " object " << i;
        TFloatPoint local{0, 0};
        const float in = 0.05f / len, out = 1.0f / len;
        EXPECT_EQ(o->HitTestAt(c[k].X + dx * in, c[k].Y + dy * in, local, false), o)
            << "tree " << ti << " object " << i << " corner " << k;
        EXPECT_EQ(o->HitTestAt(c[k].X - dx * out, c[k].Y - dy * out, local, false), nullptr)
            << "tree " << ti << " object " << i << " corner " << k;
      }
      // The middle of the quad maps back into the content rectangle.
      TFloatPoint local{0, 0};
      ASSERT_EQ(o->HitTestAt(mx, my, local, false), o);
      EXPECT_GE(local.X, o->Origin.X);
      EXPECT_LE(local.X, o->Origin.X + o->NaturalSize.X);
    }
  }
}

TEST(VekObjectHitTest, ZeroScaleNeverHitsNorDoItsDescendants) {
  for (const int zeroRow : {0, 1}) {
    TTree t{800, 600, 100, 100,
            {{-1, 400, 300, 1, 1, 0, 0, 0, zeroRow == 0 ? 0.f : 100.f, zeroRow == 1 ? 0.f : 100.f, 0, 0, 0, 0, 0},
             {0, 100, 100, 1, 1, 0, 0, 0, 100, 100, 0, 0, 0, 0, 0}}};
    TBuiltTree b(t);
    EXPECT_FALSE(b.objects[0]->TransformValid);
    EXPECT_FALSE(b.objects[1]->TransformValid);
    TFloatPoint local{0, 0};
    for (float x = 0; x <= 800; x += 25)
      for (float y = 0; y <= 600; y += 25) ASSERT_EQ(b.slide->HitTest(x, y, local, nullptr), nullptr) << x << "," << y;
  }
}

TEST(VekObjectHitTest, LaterSiblingsAndChildrenWinAndVisibilityIsIgnored) {
  // Two overlapping siblings; the first has a child in its middle.
  TTree t{800, 600, 100, 100,
          {{-1, 400, 300, 1, 1, 0, 0, 0, 50, 50, 0, 0, 0, 0, 0},
           {-1, 400, 300, 1, 1, 40, 0, 0, 50, 50, 0, 0, 0, 0, 0},
           {0, 100, 100, 1, 1, -50, 0, 0, 30, 30, 0, 0, 0, 0, 0}}};
  TBuiltTree b(t);
  for (TVekObject* o : b.objects) o->Visible = false;  // outside their windows
  TFloatPoint local{0, 0};
  // Only the first sibling covers x = 250; the second one covers 450.
  EXPECT_EQ(b.slide->HitTest(250, 300, local, nullptr), b.objects[0]);
  EXPECT_EQ(b.slide->HitTest(450, 300, local, nullptr), b.objects[1]);
  // The child (x 255..345) wins over its own parent at 310.
  EXPECT_EQ(b.slide->HitTest(310, 300, local, nullptr), b.objects[2]);
  // A filter that refuses the child leaves its parent.
  EXPECT_EQ(b.slide->HitTest(310, 300, local, [&](TVekObject* o) { return o != b.objects[2]; }), b.objects[0]);
  EXPECT_EQ(b.slide->HitTest(5, 5, local, nullptr), nullptr);
}

TEST(VekObjectHitTest, HideModeDependsOnTheSideTheCameraSees) {
  struct TCase {
    int hideMode;
    float angleY;
    bool visible;
  };
  // An unrotated object shows its front (HideMode 1 hides it); turned by
  // 180 degrees about either in-plane axis it shows its back (HideMode 2
  // hides it); turned by 90 degrees plus a little it already shows the back.
  const TCase cases[] = {{0, 0, true},   {0, 180, true},  {2, 0, true},   {2, 180, false}, {2, 100, false},
                         {2, 80, true},  {1, 0, false},   {1, 180, true}, {3, 0, false},   {3, 180, false}};
  for (const TCase& c : cases) {
    TBuiltTree b({800, 600, 100, 100, {{-1, 400, 300, 1, 1, 0, 0, 0, 50, 50, 0, 0, c.angleY, 0, 0}}});
    TVekObject* o = b.objects[0];
    o->HideBack = c.hideMode > 1;
    o->HideFront = (c.hideMode & 1) != 0;
    EXPECT_EQ(o->IsSideVisible(), c.visible) << c.hideMode << " " << c.angleY;
  }
}

// An object that answers a fixed readiness.
class TReadyObject : public TVekObject {
 public:
  TReadyObject(TVekObject* parent, TVekObjectProps* props, int32_t r) : TVekObject(parent, props), ready(r) {}
  int32_t ready;
  int32_t GetReadiness(T3DDrawer* drawer, double time) override {
    return CombineReadiness(ready, TVekObject::GetReadiness(drawer, time));
  }
};

TEST(VekObjectTree, ReadinessCombinesChildrenInOrder) {
  struct TCase {
    std::vector<int32_t> children;
    int32_t expected;
  };
  const TCase cases[] = {{{}, 2}, {{2, 2, 2}, 2}, {{2, 1, 2}, 1}, {{2, 0, 1}, 0}, {{1, 1, 0}, 0}};
  for (const TCase& c : cases) {
    TBuiltTree b({800, 600, 100, 100, {}});
    for (int32_t r : c.children) {
      b.props.push_back(MakeRef<TVekObjectProps>());
      MakeRef<TReadyObject>(b.slide.Get(), b.props.back().Get(), r);
    }
    EXPECT_EQ(b.slide->GetReadiness(nullptr, 0), c.expected);
  }
  EXPECT_EQ(CombineReadiness(1, 2), 1);
  EXPECT_EQ(CombineReadiness(2, 2), 2);
  EXPECT_EQ(CombineReadiness(0, 2), 0);
}

TEST(VekObjectTree, ChildrenListAndRemoval) {
  TBuiltTree b({800, 600, 100, 100,
                {{-1, 10, 10, 1, 1, 0, 0, 0, 100, 100, 0, 0, 0, 0, 0},
                 {-1, 10, 10, 1, 1, 0, 0, 0, 100, 100, 0, 0, 0, 0, 0}}});
  EXPECT_EQ(b.slide->ChildCount(), 2);
  EXPECT_EQ(b.objects[1]->IndexInParent(), 1);
  EXPECT_EQ(b.slide->GetChild(2), nullptr);
  EXPECT_EQ(b.slide->GetChild(-1), nullptr);
  EXPECT_EQ(b.slide->IndexInParent(), -1);
  b.slide->RemoveChild(b.objects[0]);  // released here
  EXPECT_EQ(b.slide->ChildCount(), 1);
  EXPECT_EQ(b.objects[1]->IndexInParent(), 0);
}

TEST(VekObjectTree, FitScaleOfZeroSidesIsZero) {
  EXPECT_FLOAT_EQ(FitScale({200, 200}, {100, 50}), 2);
  EXPECT_EQ(FitScale({200, 200}, {0, 50}), 0);
  EXPECT_EQ(FitScale({200, 200}, {100, 0}), 0);
  EXPECT_EQ(FitScale({0, 0}, {100, 50}), 0);
}

}  // namespace

}  // namespace in_ovVekObjects4Test
