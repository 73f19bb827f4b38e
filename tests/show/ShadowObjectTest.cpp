/*
 * Exercises TShadow, the object that holds a shadow's settings and its image. ShadowCache stands
 * in for the image cache: TShadow asks it for a name, and on the first request it parses that name
 * and renders the picture with TShadowGenerator. The tests then check which names were asked for,
 * when two objects share an image, and when an existing shadow still matches new settings. The
 * later ones set up a TShadow by hand with a blank image and check the quad and placement worked
 * out from it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "show/ShadowGenerator.h"

namespace in_ShadowObjectTest {

namespace {

TShadowParams Shape(float w, float h, float size) {
  TShadowParams p;
  p.Rect = {0, 0, w, h};
  p.FileName = kShadowNoFile;
  p.Size = size;
  p.MarginAlpha = 255;
  p.GradientKind = 8;
  p.AlphaFrom = 255;
  p.AlphaTo = 255;
  return p;
}

// The pixels are left unset, since the tests depend on the size and on whether the format has
// alpha.
TRef<TImage> Blank(int32_t w, int32_t h, TPixelFormat* format, const String& name = String()) {
  TRef<TSysBitmap> b = CreateSysDirectBitmap(w, h, format);
  return ImageFromBitmapHook()(b.Get(), false, name);
}

// Plays the image cache with the resolver behind it: each name is made once
// (a plain shape, a picture of the pictures table, or the glyphs of a text)
// and counted.
struct ShadowCache {
  std::map<String, TRef<TImage>> Pictures;
  std::map<String, std::vector<TRef<TImage>>> Glyphs;
  std::map<String, TRef<TImage>> Made;
  // Logs every request, including those answered from Made, while Renders counts just the misses.
  // Comparing the two shows whether an image was shared.
  std::vector<String> Asked;
  int32_t Renders = 0;

  TShadowImageSource Source() {
    // The lambda keeps a pointer to this cache, so the cache must outlive every source made from
    // it.
    return [this](const String& name) -> TRef<TImage> {
      Asked.push_back(name);
      auto it = Made.find(name);
      // Hands out the same object again, which lets the tests compare image pointers.
      if (it != Made.end()) return it->second;
      TShadowParams p;
      ParseShadowName(p, name);
      auto gen = MakeRef<TShadowGenerator>(TResampleCallback{});
      ++Renders;
      TRef<TImage> image;
      // The file name in the shadow name is the key to the glyph list. Without a list, a per glyph
      // request falls through to an ordinary render.
      if (p.PerGlyph && Glyphs.count(p.FileName)) {
        image = gen->RenderGlyphs(p, Glyphs[p.FileName]);
      } else {
        // Checks count first because operator[] would add an empty entry for an unknown name.
        image = gen->Render(p, [this](const String& n) { return Pictures.count(n) ? Pictures[n] : nullptr; });
      }
      // A null result is stored too, so a failed render is not tried again.
      Made[name] = image;
      return image;
    };
  }
};

TEST(ShadowObject, BoxesOfOneAspectShareOneImage) {
  ShadowCache cache;
  TShadowParams small = Shape(100, 50, 16), large = Shape(400, 200, 16);
  TRef<TShadow> a = TShadow::CreateForShape(small, cache.Source());
  TRef<TShadow> b = TShadow::CreateForShape(large, cache.Source());
  ASSERT_TRUE(a->Image && b->Image);
  EXPECT_EQ(a->Image, b->Image);
  EXPECT_EQ(cache.Renders, 1);
  // 100 x 50 scaled by the root of 40000 / 5000: 283 x 141; the blur is
  // 16 per 400 pixels of the root of that area.
  ASSERT_EQ(cache.Asked.size(), 2u);
  EXPECT_EQ(ToUTF8(cache.Asked[0]), "Shadow: 0:0:283:141:0:0:255:7.99:0:8:255:255:0:0:N\\A");
  EXPECT_TRUE(a->Normalised);
  // The request carried the blur scaled to the normalised box, 16 * sqrt(283 * 141) / 400 = 7.99.
  // The object holds the unscaled 16 again, with the rectangle still normalised, so a name cached
  // for the request would no longer fit.
  EXPECT_EQ(a->Params.Size, 16);
  EXPECT_EQ(a->Params.Rect.Right, 283);
  EXPECT_TRUE(a->Params.NameCache.empty());

  // Matching compares the normalised form of the object's settings.
  struct Case {
    const char* what;
    TShadowParams p;
    bool matches;
  } cases[] = {
      {"same box", Shape(100, 50, 16), true},
      {"larger box of the aspect", Shape(1000, 500, 16), true},
      {"other aspect", Shape(100, 60, 16), false},
      {"other size", Shape(100, 50, 12), false},
  };
  // 1000 x 500 shrinks to 283 x 141 as well, while 100 x 60 becomes 258 x 155 and must not match.
  for (Case& c : cases) EXPECT_EQ(a->Matches(c.p), c.matches) << c.what;
  TShadowParams moved = Shape(100, 50, 16);
  moved.Shadow3D = true;
  moved.FileName = u"other.png";
  EXPECT_TRUE(a->Matches(moved));
  moved.RectOnly = true;
  EXPECT_FALSE(a->Matches(moved));
  // The object's own name cache is left as it was; the normalised one kept.
  TShadowParams own = Shape(100, 50, 16);
  own.NameCache = ShadowNamePrefix(own);
  const String before = own.NameCache;
  EXPECT_TRUE(a->Matches(own));
  EXPECT_EQ(own.NameCache, before);
  // This cached form holds the unscaled size 16, not the 7.99 of the image request, and ends
  // before the file name, which matching ignores.
  EXPECT_EQ(ToUTF8(own.NormNameCache), "Shadow: 0:0:283:141:0:0:255:16:0:8:255:255:0:0:");
  // A shape away from the origin has no normalised form.
  TShadowParams off = Shape(100, 50, 16);
  off.Rect.Left = 5;
  EXPECT_FALSE(a->Matches(off));
}

TEST(ShadowObject, ImageShadowsUseThePictureOnlyWithItsOwnAlpha) {
  ShadowCache cache;
  cache.Pictures[u"a.png"] = Blank(40, 30, pfA8R8G8B8);
  TShadowParams p = Shape(40, 30, 4);
  struct Case {
    const char* what;
    TImage* source;
    const char16_t* file;
    bool rectOnly;
    const char* asked;
  } cases[] = {
      {"own alpha", cache.Pictures[u"a.png"].Get(), u"a.png", false,
       "Shadow: 0:0:40:30:0:0:255:6:0:8:255:255:0:0:a.png"},
      {"rectangle only", cache.Pictures[u"a.png"].Get(), u"a.png", true,
       "Shadow: 0:0:40:30:0:0:255:6:0:8:255:255:0:0:N\\A"},
      {"no alpha", nullptr, u"b.jpg", false, "Shadow: 0:0:40:30:0:0:255:6:0:8:255:255:0:0:N\\A"},
      {"no name", cache.Pictures[u"a.png"].Get(), u"", false, "Shadow: 0:0:40:30:0:0:255:6:0:8:255:255:0:0:N\\A"},
  };
  TRef<TImage> rgb = Blank(40, 30, pfR8G8B8);
  // Filled in here because the RGB image is created after the table.
  cases[2].source = rgb.Get();
  for (const Case& c : cases) {
    p.RectOnly = c.rectOnly;
    // Clears the log but not the images already made: the last three cases ask for one and the
    // same name and share one render.
    cache.Asked.clear();
    TRef<TShadow> s = TShadow::CreateForImage(c.source, c.file, p, 1.5f, cache.Source());
    ASSERT_EQ(cache.Asked.size(), 1u) << c.what;
    EXPECT_EQ(ToUTF8(cache.Asked[0]), c.asked) << c.what;
    EXPECT_TRUE(s->Image) << c.what;
    EXPECT_FALSE(s->Normalised);
    EXPECT_EQ(s->Params.Size, 4) << c.what;  // the unscaled size again
    EXPECT_TRUE(s->Frames.empty());
    // The picture's name and 3D do not count; RectOnly does.
    TShadowParams same = p;
    same.FileName = u"renamed.png";
    same.Shadow3D = !same.Shadow3D;
    EXPECT_TRUE(s->Matches(same)) << c.what;
    same.RectOnly = !same.RectOnly;
    EXPECT_FALSE(s->Matches(same)) << c.what;
  }
}

TEST(ShadowObject, GlyphShadowsComeInGlyphOrder) {
  ShadowCache cache;
  std::vector<TRef<TImage>> glyphs = {Blank(12, 20, pfA8R8G8B8), Blank(30, 22, pfA8R8G8B8), nullptr,
                                      Blank(7, 9, pfA8R8G8B8)};
  cache.Glyphs[u"Text: Hi"] = glyphs;
  // The text needs a picture with alpha as well as glyphs, or CreateForImage would put N\A in the
  // request and the glyph list would not be found.
  cache.Pictures[u"Text: Hi"] = Blank(60, 24, pfA8R8G8B8);
  TShadowParams p = Shape(60, 24, 2);
  p.PerGlyph = true;
  TRef<TShadow> s = TShadow::CreateForImage(cache.Pictures[u"Text: Hi"].Get(), u"Text: Hi", p, 1, cache.Source());
  ASSERT_TRUE(s->Image);
  EXPECT_EQ(s->Image->Width(), 16);  // the placeholder carrying the list
  ASSERT_EQ(s->Frames.size(), glyphs.size());
  // 2.5 * (2 + 1) = 7.5 rounds up to 8, so the 12 x 20 glyph gives a 28 x 36 frame.
  const int32_t border = static_cast<int32_t>(std::ceil(2.5 * 3));
  for (size_t i = 0; i < glyphs.size(); ++i) {
    SCOPED_TRACE(i);
    TShadow* frame = s->Frames[i];
    EXPECT_TRUE(frame->Params.PerGlyph);
    EXPECT_EQ(frame->Params.Size, 2);
    // A missing glyph keeps its place as a frame without an image, so frame i still belongs to
    // glyph i.
    if (!glyphs[i]) {
      EXPECT_FALSE(frame->Image);
      continue;
    }
    ASSERT_TRUE(frame->Image);
    EXPECT_EQ(frame->Image->Width(), glyphs[i]->Width() + 2 * border);
    EXPECT_EQ(frame->Image->Height(), glyphs[i]->Height() + 2 * border);
  }
  // The frames live as long as the shadow holds the placeholder.
  TShadow* first = s->Frames[0];
  // Drops the cache's reference. What keeps the frames alive now is the placeholder in s->Image.
  cache.Made.clear();
  EXPECT_EQ(first->Image->Height(), 20 + 2 * border);
}

TEST(ShadowObject, QuadOfTheShadow) {
  TShadow s;
  s.Params = Shape(100, 50, 8);
  // 20 pixels more than the shape each way, which makes a blur border of 10 on each side.
  s.Image = Blank(120, 70, pfA8R8G8B8);
  s.DistanceScale = 100;
  const T3DPoint u{1, 0, 0}, v{0, 1, 0};
  struct Case {
    const char* what;
    int32_t mip;
    float distance, angle;
    TFloatPoint anchor;
    T3DPoint origin, axisU;
    TFloatPoint pos;
  } cases[] = {
      // The blur border of 10 pixels moves the quad up and left.
      {"in place", 0, 0, 0, {0, 0}, {0, 10, 0}, {1, 0, 0}, {0, 0}},
      // 10 percent of 100 along 90 degrees: 10 pixels down.
      {"shifted down", 0, 10, 90, {0, 0}, {0, 20, 0}, {1, 0, 0}, {0, 0}},
      {"shifted left", 0, 5, 180, {4, 6}, {-5, 10, 0}, {1, 0, 0}, {4, 6}},
      // Level 1: the image counts twice, the anchor half.
      {"mip level 1", 1, 0, 0, {8, 6}, {-10, 0, 0}, {2, 0, 0}, {4, 3}},
  };
  for (const Case& c : cases) {
    s.Params.MipLevel = c.mip;
    TShadowQuad q;
    // At level 1 that border counts as 20, so the origin (10, 20) moves to (-10, 0), and the
    // anchor (8, 6) is halved to (4, 3).
    ASSERT_TRUE(s.GetQuad(q, {10, 20, 0}, c.anchor, u, v, c.distance, c.angle, 60, TFColor{1, 2, 3})) << c.what;
    EXPECT_NEAR(q.Origin.X, c.origin.X, 1e-4) << c.what;
    EXPECT_NEAR(q.Origin.Y, c.origin.Y, 1e-4) << c.what;
    EXPECT_NEAR(q.Origin.Z, c.origin.Z, 1e-4) << c.what;
    EXPECT_FLOAT_EQ(q.AxisU.X, c.axisU.X) << c.what;
    // Both axes start at length 1 and are scaled alike, so the expected U length serves for V too.
    EXPECT_FLOAT_EQ(q.AxisV.Y, c.axisU.X) << c.what;
    EXPECT_FLOAT_EQ(q.Pos.X, c.pos.X) << c.what;
    EXPECT_FLOAT_EQ(q.Pos.Y, c.pos.Y) << c.what;
    EXPECT_EQ(q.Params.Opacity, 60);
    EXPECT_EQ(q.Params.UseTint, 1);
    EXPECT_EQ(q.Params.Tint.B, 1);
    EXPECT_EQ(q.Params.Tint.R, 3);
  }
  // The loop ended at level 1; the checks below rely on level 0.
  s.Params.MipLevel = 0;
  TShadowQuad q;
  EXPECT_FALSE(s.GetQuad(q, {0, 0, 0}, {0, 0}, u, v, 0, 0, 0, TFColor{}));   // opacity 0
  EXPECT_FALSE(s.GetQuad(q, {0, 0, 0}, {0, 0}, u, v, 0, 0, -5, TFColor{}));  // below
  // A reduced shape: 1000 x 1000 is drawn from a 500 x 500 picture.
  s.Params = Shape(1000, 1000, 8);
  s.Image = Blank(520, 520, pfA8R8G8B8);
  ASSERT_TRUE(s.GetQuad(q, {0, 0, 0}, {100, 50}, u, v, 0, 0, 100, TFColor{}));
  // The border is (520 - 500) / 2 = 10 image pixels, each drawn 2 wide, so the origin moves by 20.
  EXPECT_FLOAT_EQ(q.Origin.X, -20);
  EXPECT_FLOAT_EQ(q.AxisU.X, 2);
  EXPECT_FLOAT_EQ(q.Pos.X, 50);
  EXPECT_FLOAT_EQ(q.Pos.Y, 25);
  // A normalised shadow takes the object's full edges.
  s.Params = Shape(200, 100, 8);
  s.Normalised = true;
  s.Image = Blank(220, 120, pfA8R8G8B8);
  // For a normalised shadow the axes are whole edges, not unit steps: 400 / 200 = 2 across and 300
  // / 100 = 3 down. The border of 10 is stretched by the same factors, to 20 and 30.
  ASSERT_TRUE(s.GetQuad(q, {0, 0, 0}, {0, 0}, {400, 0, 0}, {0, 300, 0}, 0, 0, 100, TFColor{}));
  EXPECT_FLOAT_EQ(q.AxisU.X, 2);
  EXPECT_FLOAT_EQ(q.AxisV.Y, 3);
  EXPECT_FLOAT_EQ(q.Origin.X, -20);
  EXPECT_FLOAT_EQ(q.Origin.Y, -30);
  // No image, nothing to draw.
  s.Image = nullptr;
  EXPECT_FALSE(s.GetQuad(q, {0, 0, 0}, {0, 0}, u, v, 0, 0, 100, TFColor{}));
}

TEST(ShadowObject, PlacementNamesTheImage) {
  TShadow s;
  s.Params.MipLevel = 1;
  s.Image = Blank(120, 70, pfA8R8G8B8);
  // The content size comes from the arguments, as Params.Rect is not set here. The border of (120
  // - 100) / 2 = 10 doubles to 20 at level 1.
  const TShadowPlacement p = s.GetPlacement(100, 50);
  EXPECT_EQ(p.Image, s.Image.Get());
  EXPECT_FLOAT_EQ(p.Offset.X, 20);
  EXPECT_FLOAT_EQ(p.Offset.Y, 20);
  EXPECT_FLOAT_EQ(p.Scale, 2);
}

}  // namespace

}  // namespace in_ShadowObjectTest
