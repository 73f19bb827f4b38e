// draw-render SCENE.json OUT.png
//
// Draws an item tree described in relaxed JSON off-screen through the GPU
// draw manager and writes the frame as an RGBA PNG. See Usage() for the
// keys. Exit status: 0 written, 1 usage, 2 scene unreadable or malformed,
// 3 no GPU device, 4 a picture or video file missing or unreadable, 5 OUT
// not written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovJSON.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/ovImage.h"
#include "imaging/ovPixelFormat.h"
#include "render/DrawManager3D3.h"
#include "render/YUVImage.h"
#include "OffscreenDrawer.h"

namespace {

// Parses a JSON scene into a tree of items, draws one frame of it off-screen and saves that frame
// as a PNG. Run opens the device and the drawer first, because building items already creates
// textures and video planes on them. Build then checks the nodes recursively and loads the picture
// and video files, while Draw later reads positions, colours and opacities from the same JSON
// nodes. The JSON tree, the scene and the drawer must therefore outlive the items. Scene errors
// are thrown as TSceneError, whose status main returns to the shell.
int Usage() {
  std::fputs(
      "usage: draw-render SCENE.json OUT.png\n"
      "\n"
      "SCENE is relaxed JSON (bare keys, trailing commas):\n"
      "  { width: W, height: H, background: COLOUR, items: [ITEM, ...] }\n"
      "W and H 1..8192 (default 320 x 240); the background defaults to opaque black.\n"
      "Coordinates are output pixels. COLOUR is \"#RRGGBB\" or \"#AARRGGBB\". File names\n"
      "are relative to the scene's folder. Every ITEM has a type:\n"
      "  fill    x, y, width, height, color, color2, kind (0-3 diagonal, 4-5 vertical,\n"
      "          6-7 horizontal gradients, 8 solid), opacity (percent), antialias,\n"
      "          angle (degrees about x, y)\n"
      "  border  x, y, width, height, size: [bw, bh], color, opacity, antialias\n"
      "  picture file, x, y, width, height (default the picture's), crop: [l, t, r, b]\n"
      "          (picture pixels), opacity, nearest, mip (level), angle, perspective\n"
      "  group   items, blur (radius x 1000; negative sharpens by -blur percent),\n"
      "          blurMode (0-5), opacity (nested: drawn as one picture), grading:\n"
      "          { kind: \"invert\" | \"grey\" | \"sepia\", factor: 0..1, linear }\n"
      "  mask    content: ITEM, mask: ITEM, mode (0 stencil, 1 normal map),\n"
      "          displacement: [dx, dy], opacity, fill (a picture tiled under the\n"
      "          content)\n"
      "  video   file (raw yuv420p), size: [w, h], x, y, width, height, crop,\n"
      "          opacity, deinterlace (0, 1 even lines, 2 odd lines), perspective,\n"
      "          key: [u, v, threshold] (chroma key, plane units 0..1), rgba (draw\n"
      "          through the RGBA plane, converted on the CPU)\n"
      "Any item: wholeArea (its blur covers the whole view; as a mask's content,\n"
      "          the margins outside the view are filled too)\n"
      "Exit status: 0 written, 1 usage, 2 bad scene, 3 no GPU device, 4 a file\n"
      "missing or unreadable, 5 OUT not written.\n",
      stderr);
  return 1;
}

// A scene error with its exit status.
struct TSceneError : std::runtime_error {
  // main returns this number unchanged, so a new throw must use one of the statuses that Usage
  // lists.
  int status;
  TSceneError(int s, const std::string& what) : std::runtime_error(what), status(s) {}
};

std::string Text(TJSONItem* item) { return ToUTF8(TJSONItem::AsString(item)); }
// Gives null for an absent key. The getters below pass that null on together with a default, and
// calls are nested without a check in between, as for the factor inside "grading".
TJSONItem* Key(TJSONItem* item, const char* name) {
  return TJSONList::FindByName(TJSONItem::GetChildren(item), FromUTF8(name));
}
double Num(TJSONItem* item, const char* name, double def) { return TJSONItem::AsFloat(Key(item, name), def); }
float Numf(TJSONItem* item, const char* name, double def) { return static_cast<float>(Num(item, name, def)); }
// An absent key and a value of 0 both count as not set.
bool Flag(TJSONItem* item, const char* name) {
  TJSONItem* v = Key(item, name);
  return v && TJSONItem::AsInteger(v, 0) != 0;
}
// Gives an empty vector when the key is absent, which callers take as "use the default". A list of
// the wrong length is an error instead: crop: [0, 0, 10] throws where four numbers are needed.
std::vector<double> Numbers(TJSONItem* item, const char* name, size_t count) {
  TJSONList* list = TJSONItem::GetChildren(Key(item, name));
  std::vector<double> out;
  if (!list) return out;
  if (static_cast<size_t>(list->Count()) != count)
    throw TSceneError(2, std::string("\"") + name + "\" needs " + std::to_string(count) + " numbers");
  for (int32_t i = 0; i < list->Count(); ++i) out.push_back(TJSONItem::AsFloat(TJSONList::GetItem(list, i), 0));
  return out;
}

// Gives the colour as 0xAARRGGBB. "#FF8000" has no alpha and becomes the opaque 0xFFFF8000, while
// "#80FF8000" keeps its alpha of 0x80.
uint32_t Colour(TJSONItem* item, const char* name, uint32_t def) {
  TJSONItem* v = Key(item, name);
  if (!v) return def;
  const std::string s = Text(v);
  // This check must come before std::stoul, which would accept a number followed by other text and
  // throw its own exception for text without digits. At most eight hex digits get through, so the
  // value fits 32 bits.
  const bool ok = (s.size() == 7 || s.size() == 9) && s[0] == '#' &&
                  s.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
  if (!ok) throw TSceneError(2, "bad colour \"" + s + "\" for \"" + name + "\"");
  const uint32_t c = static_cast<uint32_t>(std::stoul(s.substr(1), nullptr, 16));
  return s.size() == 7 ? 0xFF000000u | c : c;
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw TSceneError(4, "cannot read " + name);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A lookup volume made from a colour function of (r, g, b) in 0..1.
class TFunctionVolume : public TCustomColoringTexture {
 public:
  TFunctionVolume(T3DScreen* s, int kind) : TCustomColoringTexture(s), Kind(kind) {}
  int Kind;  // 0 identity, 1 invert, 2 grey, 3 sepia
  // Without a ready device the texture stays null and nothing is filled. FillVolume uses
  // EngineTexture unchecked, so the second test has to stay.
  void Make() {
    if (!EngineTexture && Screen && Screen->DeviceReady()) EngineTexture = Screen->Renderer->CreateVolumeTexture(32, 32, 32);
    if (EngineTexture) FillVolume();
  }
  void FillVolume() override {
    auto* volume = dynamic_cast<TVolumeSurface*>(EngineTexture->GetSurface(0));
    if (!volume) return;
    TRef<TBitmap> locked = volume->LockBox(0, 0, 0, 0, 32, 32, 32);
    auto* box = dynamic_cast<TSysBitmap*>(locked.Get());
    if (!box) return;
    // Indices 0..31 are divided by 31, not 32, so the outermost cells stand for exactly 0 and 1.
    // For Kind 1, cell (0, 0, 0) thus holds pure white.
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          // The shaders look up (r, g, b) as (x, y, z).
          double r = x / 31.0, g = y / 31.0, b = z / 31.0;
          // These are the BT.601 luma weights. They add up to 1, so white stays white. The value
          // is taken before the lines below change r, g and b.
          const double grey = 0.299 * r + 0.587 * g + 0.114 * b;
          if (Kind == 1) r = 1 - r, g = 1 - g, b = 1 - b;
          if (Kind == 2) r = g = b = grey;
          // For white, grey is 1: r is cut from 1.07 to 1, g is 0.84 and b is 0.48, which gives
          // the bytes 255, 214 and 122. Red is the channel that can pass 1 here.
          if (Kind == 3) r = std::min(1.0, grey * 1.07), g = grey * 0.74 + 0.1, b = grey * 0.43 + 0.05;
          auto byte = [](double v) { return static_cast<uint32_t>(RoundHalfEven32(std::clamp(v, 0.0, 1.0) * 255)); };
          const uint32_t c = 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
          // The 32 slices lie one below the other in the locked bitmap, 32 rows each: z = 2, y = 5
          // is row 69. A cell takes four bytes.
          std::memcpy(box->ScanLine(z * 32 + y) + 4 * x, &c, 4);
        }
    volume->UnlockBox(0, locked);
  }
};

// A one-dimensional curve table (256 x 1) for linear grading.
class TCurveTexture : public TCustomColoringTexture {
 public:
  TCurveTexture(T3DScreen* s, int kind) : TCustomColoringTexture(s), Kind(kind) {}
  // 1 stores the falling ramp, any other value the identity ramp.
  int Kind;
  void Make() {
    if (!EngineTexture && Screen && Screen->DeviceReady())
      EngineTexture = Screen->Renderer->CreateTexture(tfColor, {256, 1}, {256, 1}, false);
    if (EngineTexture) FillVolume();
  }
  // Writes one grey ramp into all three colour channels, so a channel's own value is the index of
  // its result. When the surface cannot be locked, the table is left as it is.
  void FillVolume() override {
    T3DSurface* s = EngineTexture->GetSurface(0);
    TRef<TBitmap> b = s ? s->Lock({0, 0, 256, 1}, false) : nullptr;
    if (!b) return;
    auto* row = static_cast<TSysBitmap*>(b.Get())->ScanLine(0);
    for (uint32_t i = 0; i < 256; ++i) {
      // With Kind 1, entry 10 holds 245 and the colour written is 0xFFF5F5F5.
      const uint32_t v = Kind == 1 ? 255 - i : i;
      const uint32_t c = 0xFF000000u | v << 16 | v << 8 | v;
      std::memcpy(row + 4 * i, &c, 4);
    }
    s->Unlock(b);
  }
};

// Declared ahead because items point back to their scene. TSceneItem::Draw is defined after
// TScene, since it needs the scene's Volume.
class TScene;

// One item of the scene.
class TSceneItem : public TDrawItem {
 public:
  // Not owned. The scene is a local of Run and is declared before the frame that holds the items,
  // so it outlives them.
  TScene* Scene = nullptr;
  TJSONItem* Node = nullptr;  // owned by the scene's tree
  std::string Type;
  std::vector<TRef<TSceneItem>> Children;
  TRef<TImage> Picture, FillPicture;
  TRef<T3DYUV> Video;
  // The first frame of the file: the Y plane, then U, then V, without padding. LoadFrame finds the
  // planes by offset, so its size has to match VideoW and VideoH.
  std::vector<uint8_t> VideoBytes;
  int32_t VideoW = 0, VideoH = 0;
  // Set together or not at all, so testing Lookup1 is enough. Lookup1 holds the identity and
  // Lookup2 the effect.
  TRef<TCustomColoringTexture> Lookup1, Lookup2;
  TRef<TSceneItem> MaskItem, ContentItem;

  // This getter and the next ones read the JSON node at each call instead of keeping a copy. Types
  // other than group report no blur and full opacity, even if their node has such a key; Draw
  // hands their own opacity to the drawer directly.
  float GetBlur() override { return Type == "group" ? Numf(Node, "blur", 0) : 0.0f; }
  float GetOpacity() override { return Type == "group" ? Numf(Node, "opacity", 100) : 100.0f; }
  // The presence of the key decides, not its value: opacity: 100 still makes the group nested.
  bool HasNestedOpacity() override { return Type == "group" && Key(Node, "opacity"); }
  bool HasNestedColorisation() override { return Type == "group" && Lookup1; }
  // Not limited to groups, unlike the getters above: wholeArea may stand on any item.
  bool GetBlurFlag() override { return Flag(Node, "wholeArea"); }
  int32_t GetBlurMode() override { return TJSONItem::AsInteger(Key(Node, "blurMode"), 1); }
  // Clears p first, so an item without grading leaves no values from an earlier use. Mode must
  // agree with the textures Build made from the same "linear" key: 2 goes with the 256 x 1 curves,
  // 1 with the volumes.
  void GetColorGrading(TColorGradingParams& p, T3DDrawer*) override {
    p = {};
    if (!Lookup1) return;
    p.Factor = Numf(Key(Node, "grading"), "factor", 1);
    p.Lookup1 = Lookup1.Get();
    p.Lookup2 = Lookup2.Get();
    p.Mode = Flag(Key(Node, "grading"), "linear") ? 2 : 1;
  }
  bool Draw(T3DDrawer* d) override;
};

// Turns JSON nodes into drawable items and holds what they share: the folder for file names, the
// device, the drawer and the colour conversion table. Screen and Drawer must be set before Build,
// because gradings and videos create their textures there.
class TScene {
 public:
  std::string Folder;
  // Screen and Drawer are not owned; Run's TOffscreenDrawer holds the references and must outlive
  // the scene.
  T3DScreen* Screen = nullptr;
  T3DDrawer* Drawer = nullptr;
  TRef<TBT601Volume> Volume;

  // With Folder "a/b", "c.png" becomes "a/b/c.png" and "/c.png" stays as it is. An empty name also
  // comes back unchanged.
  std::string PathOf(const std::string& name) const {
    return name.empty() || name[0] == '/' || Folder.empty() ? name : Folder + "/" + name;
  }
  TRef<TImage> LoadPicture(const std::string& name) {
    const std::string path = PathOf(name);
    TRef<TImage> image = LoadImageFromBytes(ReadFile(path), FromUTF8(path));
    // An empty picture is refused here because Draw divides by the width and height.
    if (!image || image->Width() <= 0 || image->Height() <= 0) throw TSceneError(4, "no picture loader reads " + path);
    return image;
  }

  // Builds one item and, through recursion, the items within it. Files are read here, so a missing
  // one ends the run before anything is drawn. The finished item keeps a bare pointer to node.
  TRef<TSceneItem> Build(TJSONItem* node, int depth) {
    // Bounds the recursion so that a deeply nested scene cannot exhaust the stack. Top items have
    // depth 0, so 65 levels are accepted. Mask and content count as a level just as group items
    // do.
    if (depth > 64) throw TSceneError(2, "items nested too deep");
    if (!TJSONItem::IsObject(node)) throw TSceneError(2, "an item is not an object");
    auto item = MakeRef<TSceneItem>();
    item->Scene = this;
    item->Node = node;
    item->Type = Text(Key(node, "type"));
    const std::string& t = item->Type;
    if (t == "group") {
      TJSONList* list = TJSONItem::GetChildren(Key(node, "items"));
      for (int32_t i = 0; i < TJSONList::GetCount(list); ++i)
        item->Children.push_back(Build(TJSONList::GetItem(list, i), depth + 1));
      if (TJSONItem* g = Key(node, "grading")) {
        const std::string kind = Text(Key(g, "kind"));
        // The numbers are those of TFunctionVolume::Kind; 0 marks a name that is not known.
        const int k = kind == "invert" ? 1 : kind == "grey" ? 2 : kind == "sepia" ? 3 : 0;
        if (k == 0) throw TSceneError(2, "unknown grading \"" + kind + "\"");
        if (Flag(g, "linear")) {
          // Grey and sepia mix the three channels, which a table with a single input cannot
          // express. Inverting treats each channel by itself.
          if (k != 1) throw TSceneError(2, "linear grading knows only \"invert\"");
          auto a = MakeRef<TCurveTexture>(Screen, 0), b = MakeRef<TCurveTexture>(Screen, 1);
          a->Make();
          b->Make();
          item->Lookup1 = TRef<TCustomColoringTexture>(a.Get());
          item->Lookup2 = TRef<TCustomColoringTexture>(b.Get());
        } else {
          auto a = MakeRef<TFunctionVolume>(Screen, 0), b = MakeRef<TFunctionVolume>(Screen, k);
          a->Make();
          b->Make();
          item->Lookup1 = TRef<TCustomColoringTexture>(a.Get());
          item->Lookup2 = TRef<TCustomColoringTexture>(b.Get());
        }
      }
    } else if (t == "picture") {
      item->Picture = LoadPicture(Text(Key(node, "file")));
    } else if (t == "mask") {
      // Content and mask are each one item; several are combined by wrapping them in a group.
      item->ContentItem = Build(Key(node, "content"), depth + 1);
      item->MaskItem = Build(Key(node, "mask"), depth + 1);
      if (TJSONItem* f = Key(node, "fill")) item->FillPicture = LoadPicture(Text(f));
    } else if (t == "video") {
      const std::vector<double> size = Numbers(node, "size", 2);
      // An absent size arrives as an empty vector and is refused too. The comparisons are negated
      // so that NaN, for which each of them is false, fails as well.
      if (size.size() != 2 || !(size[0] >= 2 && size[0] <= 8192) || !(size[1] >= 2 && size[1] <= 8192))
        throw TSceneError(2, "a video needs size: [w, h] within 2..8192");
      // yuv420p has one chroma sample for two pixels in each direction, so odd sizes are rounded
      // down: 321 becomes 320. The lower limit of 2 keeps the result above zero.
      item->VideoW = static_cast<int32_t>(size[0]) & ~1;
      item->VideoH = static_cast<int32_t>(size[1]) & ~1;
      const std::string path = PathOf(Text(Key(node, "file")));
      const std::string bytes = ReadFile(path);
      // A full Y plane plus two quarter planes: 320 x 240 needs 76800 + 2 * 19200 = 115200 bytes.
      // The operands are widened first, and any further frames in the file are ignored.
      const size_t frame = static_cast<size_t>(item->VideoW) * static_cast<size_t>(item->VideoH) * 3 / 2;
      if (bytes.size() < frame) throw TSceneError(4, path + " holds less than one yuv420p frame");
      item->VideoBytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(frame));
      item->Video = Drawer->CreateVideoImage(item->VideoW, item->VideoH, Flag(node, "rgba"));
      LoadFrame(*item);
    } else if (t != "fill" && t != "border") {
      throw TSceneError(2, "unknown item type \"" + t + "\"");
    }
    return item;
  }

  // Writes the frame into the planes the image offers (the RGBA plane is
  // converted here with the same BT.601 table).
  void LoadFrame(TSceneItem& item) {
    const int32_t w = item.VideoW, h = item.VideoH;
    const uint8_t* y = item.VideoBytes.data();
    // For 320 x 240, U starts at byte 76800 and V at byte 96000.
    const uint8_t* u = y + w * h;
    const uint8_t* v = u + w * h / 4;
    T3DYUV* image = item.Video.Get();
    // The planes the image offers decide the path: separate planes take the bytes unconverted,
    // while the single-plane branch below converts each pixel on the CPU.
    if (image->PlaneY) {
      const uint8_t* src[3] = {y, u, v};
      for (int32_t p = 0; p < 3; ++p) {
        // Plane 0 has the full size, planes 1 and 2 half of it in each direction.
        const int32_t pw = p ? w / 2 : w, ph = p ? h / 2 : h;
        TRef<TBitmap> b = image->LockPlane(p);
        if (!b) throw TSceneError(3, "no video plane");
        // Copied row by row, because the rows of the locked bitmap need not follow each other as
        // closely as those in the file.
        for (int32_t r = 0; r < ph; ++r)
          std::memcpy(static_cast<TSysBitmap*>(b.Get())->ScanLine(r), src[p] + r * pw, static_cast<size_t>(pw));
        image->UnlockPlane(p, b);
      }
    } else if (image->RGBAPlane || image->PackedPlane) {
      // The plane number also tells the pixel size further down: 4 means four bytes per pixel, 3
      // means two.
      const int32_t plane = image->RGBAPlane ? 4 : 3;
      TRef<TBitmap> b = image->LockPlane(plane);
      if (!b) throw TSceneError(3, "no video plane");
      auto* sb = static_cast<TSysBitmap*>(b.Get());
      for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
          // The nearest cell of the table is close enough for this path.
          const int32_t ci = (r / 2) * (w / 2) + c / 2;
          // Scales each byte to a cell index 0..31 with rounding: 0 gives 0, 128 gives 16 and 255
          // gives 31. The order is V, U, Y. Each 2 x 2 block shares a chroma sample, so the pixels
          // in columns 2 and 3 of rows 0 and 1 all use sample 1.
          const uint32_t rgb = TBT601Volume::CellColor((v[ci] * 31 + 127) / 255, (u[ci] * 31 + 127) / 255,
                                                       (y[r * w + c] * 31 + 127) / 255);
          if (plane == 4) {
            std::memcpy(sb->ScanLine(r) + 4 * c, &rgb, 4);
          } else {
            // Packs to 5, 6 and 5 bits by dropping the low bits of each channel: 0xFFFF8000
            // becomes 0xFC00. Alpha is lost.
            const uint16_t p16 = static_cast<uint16_t>((rgb >> 8 & 0xF800) | (rgb >> 5 & 0x07E0) | (rgb >> 3 & 0x1F));
            std::memcpy(sb->ScanLine(r) + 2 * c, &p16, 2);
          }
        }
      image->UnlockPlane(plane, b);
    }
    // Comes after every plane written above has been unlocked.
    image->CommitPlanes();
  }
};

// The placement of a rectangle: origin at (x, y), axes turned by angle.
struct TPlace {
  // ax and ay are the steps in the output for one unit along the item's own x and y, so they carry
  // scale as well as direction.
  T3DPoint origin, ax, ay;
};
// sx and sy are output pixels per unit of the source. With an angle of 90, sx = 2 and sy = 1, ax
// is (0, 2) and ay is (-1, 0), apart from rounding. The turn is about (x, y), the item's origin.
TPlace PlaceOf(TJSONItem* n, double sx, double sy) {
  const double a = Num(n, "angle", 0) * std::numbers::pi / 180;
  const double c = std::cos(a), s = std::sin(a);
  return {{Numf(n, "x", 0), Numf(n, "y", 0), 0},
          {static_cast<float>(c * sx), static_cast<float>(s * sx), 0},
          {static_cast<float>(-s * sy), static_cast<float>(c * sy), 0}};
}

// Build has already refused unknown types, so the chain has no last else. Colours and number lists
// are first checked here, which means a TSceneError can still be thrown in the middle of drawing,
// before the PNG is written.
bool TSceneItem::Draw(T3DDrawer* d) {
  TJSONItem* n = Node;
  if (Type == "group") {
    for (auto& c : Children) d->DrawItem(c.Get());
  } else if (Type == "fill") {
    TFilledQuadParams p;
    p.Width = Numf(n, "width", 0);
    p.Height = Numf(n, "height", 0);
    p.Color1 = Colour(n, "color", 0xFFFFFFFFu);
    // Falls back to the first colour, so a gradient without color2 comes out in one colour.
    p.Color2 = Colour(n, "color2", p.Color1);
    // Clamped before narrowing to a byte: 256 becomes 8, where a bare cast would turn it into 0.
    p.FillKind = static_cast<uint8_t>(std::clamp(TJSONItem::AsInteger(Key(n, "kind"), 8), 0, 8));
    p.Opacity = Numf(n, "opacity", 100);
    p.EdgeLeft = p.EdgeTop = p.EdgeRight = p.EdgeBottom = Flag(n, "antialias");
    const TPlace at = PlaceOf(n, 1, 1);
    d->DrawFilledQuad(at.origin, {0, 0}, at.ax, at.ay, p);
  } else if (Type == "border") {
    const std::vector<double> size = Numbers(n, "size", 2);
    // A border without a size is one pixel wide on all sides.
    const float bw = size.empty() ? 1 : static_cast<float>(size[0]), bh = size.empty() ? 1 : static_cast<float>(size[1]);
    // The axes are fixed, so an angle on a border has no effect.
    d->DrawBorder({{Numf(n, "x", 0), Numf(n, "y", 0), 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0}, {bw, bh},
                  {Numf(n, "width", 0), Numf(n, "height", 0)}, Colour(n, "color", 0xFFFFFFFFu), Numf(n, "opacity", 100),
                  Flag(n, "antialias"));
  } else if (Type == "picture") {
    TTextureQuadParams p;
    p.Opacity = Numf(n, "opacity", 100);
    p.Filtering = Flag(n, "nearest") ? TFilteringMode::fm_Nearest : TFilteringMode::fm_Bilinear;
    p.MipLevel = TJSONItem::AsInteger(Key(n, "mip"), 0);
    p.Perspective = Flag(n, "perspective");
    const std::vector<double> crop = Numbers(n, "crop", 4);
    // Without the key, p.Crop keeps the default of TTextureQuadParams.
    if (!crop.empty())
      p.Crop = {static_cast<float>(crop[0]), static_cast<float>(crop[1]), static_cast<float>(crop[2]),
                static_cast<float>(crop[3])};
    const double iw = Picture->Width(), ih = Picture->Height();
    // The axes are scaled from picture pixels to output pixels: a picture 100 wide with width: 200
    // gets a factor of 2. Without a width the factor is 1.
    const TPlace at = PlaceOf(n, Num(n, "width", iw) / iw, Num(n, "height", ih) / ih);
    d->DrawTextureQuad(Picture.Get(), at.origin, {0, 0}, at.ax, at.ay, p);
  } else if (Type == "mask") {
    const std::vector<double> disp = Numbers(n, "displacement", 2);
    const TFloatPoint k = disp.empty() ? TFloatPoint{0, 0} : TFloatPoint{static_cast<float>(disp[0]), static_cast<float>(disp[1])};
    // FillPicture is null when the node has no "fill".
    d->DrawMasked(MaskItem.Get(), ContentItem.Get(), FillPicture.Get(), Num(n, "opacity", 100),
                  TJSONItem::AsInteger(Key(n, "mode"), 0), k);
  } else if (Type == "video") {
    TVideoFrameParams p;
    p.Opacity = Numf(n, "opacity", 100);
    p.Perspective = Flag(n, "perspective");
    p.Deinterlace = static_cast<uint8_t>(std::clamp(TJSONItem::AsInteger(Key(n, "deinterlace"), 0), 0, 2));
    const std::vector<double> crop = Numbers(n, "crop", 4);
    // Unlike a picture, a video gets its full frame as an explicit crop when the key is absent.
    p.Crop = crop.empty() ? TFloatRect{0, 0, static_cast<float>(VideoW), static_cast<float>(VideoH)}
                          : TFloatRect{static_cast<float>(crop[0]), static_cast<float>(crop[1]),
                                       static_cast<float>(crop[2]), static_cast<float>(crop[3])};
    // Negated so that NaN edges are refused along with empty and reversed ones.
    if (!(p.Crop.Right > p.Crop.Left) || !(p.Crop.Bottom > p.Crop.Top)) throw TSceneError(2, "empty video crop");
    const std::vector<double> key = Numbers(n, "key", 3);
    if (!key.empty()) {
      p.ChromaKey = 1;
      p.KeyU = static_cast<float>(key[0]);
      p.KeyV = static_cast<float>(key[1]);
      p.KeyThreshold = static_cast<float>(key[2]);
    }
    // A video item has no grading of its own, so both slots get the same BT.601 conversion table.
    p.Grading.Lookup1 = p.Grading.Lookup2 = Scene->Volume.Get();
    // VideoW and VideoH are at least 2 after Build, so the divisions are defined.
    const TPlace at = PlaceOf(n, Num(n, "width", VideoW) / VideoW, Num(n, "height", VideoH) / VideoH);
    d->DrawVideoFrame(Video.Get(), at.origin, {0, 0}, at.ax, at.ay, p);
  }
  return true;
}

// The whole frame: the background, then the items.
class TRootItem : public TDrawItem {
 public:
  uint32_t Background = 0xFF000000u;
  std::vector<TRef<TSceneItem>> Items;
  bool Draw(T3DDrawer* d) override {
    // The clear has to come first, since it would wipe whatever was drawn before it.
    d->Screen->ClearTarget(Background, true);
    for (auto& i : Items) d->DrawItem(i.Get());
    return true;
  }
};

// Reads the scene, opens the device, builds the items, draws and writes the picture, in that
// order. It returns 0 or throws. The JSON tree is declared before the frame because the items
// point into it until they are destroyed.
int Run(const std::string& sceneName, const std::string& outName) {
  const std::string text = ReadFile(sceneName);
  TRef<TJSONItem> root = ParseJSON(std::string_view(text));
  if (!root || !TJSONItem::IsObject(root.Get())) throw TSceneError(2, sceneName + " is not a JSON object");
  const double wd = Num(root.Get(), "width", 320), hd = Num(root.Get(), "height", 240);
  // The negated range test refuses NaN too and keeps the casts below within range. Fractions are
  // cut off: 320.9 gives 320.
  if (!(wd >= 1 && wd <= 8192 && hd >= 1 && hd <= 8192)) throw TSceneError(2, "width and height must be 1..8192");
  const int32_t W = static_cast<int32_t>(wd), H = static_cast<int32_t>(hd);

  std::string error;
  TOffscreenDrawer gpu;
  // A result other than 0 is the exit status itself, with the reason in error.
  if (const int rc = OpenOffscreenDrawer(W, H, gpu, error)) throw TSceneError(rc, error);
  TRef<T3DScreen>& screen = gpu.Screen;
  TRef<T3DDrawer>& drawer = gpu.Drawer;

  TScene scene;
  const size_t slash = sceneName.find_last_of('/');
  scene.Folder = slash == std::string::npos ? "" : sceneName.substr(0, slash);
  scene.Screen = screen.Get();
  scene.Drawer = drawer.Get();
  scene.Volume = MakeRef<TBT601Volume>(screen.Get());
  scene.Volume->GetTexture();

  auto frame = MakeRef<TRootItem>();
  frame->Background = Colour(root.Get(), "background", 0xFF000000u);
  TJSONList* items = TJSONItem::GetChildren(Key(root.Get(), "items"));
  // All items are built before drawing starts, so an error in the last one still leaves no output
  // file.
  for (int32_t i = 0; i < TJSONList::GetCount(items); ++i) frame->Items.push_back(scene.Build(TJSONList::GetItem(items, i), 0));

  drawer->OffscreenMode = true;
  drawer->DrawInScene(frame.Get());
  if (const int rc = WriteRenderTargetPng(*drawer, W, H, outName, error)) throw TSceneError(rc, error);
  // The items (and their video images, which tell the drawer of their end)
  // go before the drawer: locals end in reverse order.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc != 3) return Usage();
  try {
    return Run(argv[1], argv[2]);
  } catch (const TSceneError& e) {
    // This handler must stand before the one for std::exception, from which TSceneError derives;
    // otherwise its status would be lost.
    std::fprintf(stderr, "draw-render: %s\n", e.what());
    return e.status;
  } catch (const std::exception& e) {
    // Other exceptions carry no status and are reported as a bad scene.
    std::fprintf(stderr, "draw-render: %s\n", e.what());
    return 2;
  }
}
