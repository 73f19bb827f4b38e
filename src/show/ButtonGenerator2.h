// Button bitmaps of any width from a button style. A preset style is a
// folder of pictures described by its "btn.ini" (nine slices for each of the
// normal, hover and pressed states, and caption settings); a themed style
// ("CustomBtn:" and a JSON theme) has its three state pictures drawn by the
// theme generator and cut at the borders the generator gives. A producer
// per style assembles the bitmaps; a host keeps the producers of one show;
// one process-wide cache keeps the slice pictures. Button bitmaps are asked
// for by "Button: " names, which carry every setting, so the image cache
// keeps each one under its name.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovHashLists.h"
#include "foundation/ovIni.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "imaging/Resample.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovImage.h"
#include "imaging/ovPropUtils.h"
#include "text/ovTextProducer2.h"

#include "show/ovBtnWizzard.h"

inline constexpr char16_t kButtonNamePrefix[] = u"Button: ";
inline constexpr char16_t kCustomBtnPrefix[] = u"CustomBtn:";
// The style file of a preset style, inside the style's folder.
inline constexpr char16_t kBtnIniFileName[] = u"btn.ini";

// One slice: a rectangle (right and bottom exclusive) of a picture of the
// style's folder.
struct TBtnIniString {
  String ImageName;
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Slice order within a state, also the order of the style file's keys.
enum : int32_t {
  kSliceLeftTop = 0,
  kSliceTop,
  kSliceRightTop,
  kSliceRight,
  kSliceRightBottom,
  kSliceBottom,
  kSliceLeftBottom,
  kSliceLeft,
  kSliceCenter,
  kSliceCount
};
inline constexpr int32_t kButtonStateCount = 3;  // normal, hover, pressed

// Filtering settings of a style.
inline constexpr uint8_t kBtnFilterNearest = 0;
inline constexpr uint8_t kBtnFilterBilinear = 1;
inline constexpr uint8_t kBtnFilterDefault = 2;

using TButtonImageLoader = std::function<TRef<TImage>(const String& name)>;

class TButtonProducer : public TRefObject {
 public:
  std::array<std::array<TBtnIniString, kSliceCount>, kButtonStateCount> Slices{};
  TRGBBytes TextColor{0, 0, 0};
  float BtnOffset = 0;
  float BtnMinWidth = 0;
  uint8_t Filtering = kBtnFilterDefault;
  int32_t NaturalWidth = 0;   // Right of the normal Right slice
  int32_t NaturalHeight = 0;  // Bottom of the normal Bottom slice
  String Name;
  bool Loaded = false;
  // The state pictures of a themed style; nil for preset styles.
  TRef<TImage> NormalImage, HoverImage, ClickImage;
  // Loads a slice picture by "style\picture" (copied from the host).
  TButtonImageLoader OnGetImage;
  // Asked after each row drawn; a true stop flag skips the rest of the
  // slice and the button is then not made (copied from the host).
  TResampleCallback OnProgress;
  // Set apart the slice pictures of this show in the process-wide cache
  // (copied from the host).
  String CacheScope;

  // Reads a style file; false (nothing changed) when the stream does not
  // read as one.
  bool LoadFromStream(TStream* stream, const String& styleName);
  // A themed style: the theme's three state pictures through getImage (by
  // their "CustomBtn:" names), cut at the theme generator's borders.
  void LoadCustom(StringView theme, const TButtonImageLoader& getImage);
  // Reads a style document; a nil document is an assertion failure.
  void LoadFromIni(TIniList* doc);

  // The button bitmap of a state (0..2; others draw state 0) at a width,
  // colours shifted: an image named with ButtonImageName. The error picture
  // for a state picture that is missing or of the wrong size; nil when the
  // width is not allowed or the drawing was stopped.
  TRef<TImage> MakeButton(int32_t state, bool themed, int32_t width, int32_t hue, int32_t saturation,
                          int32_t lightness);
  // The picture showing text, nil when no text can be drawn.
  TRef<TImage> ErrorImage(const String& text);

  void Dispose() override;

 private:
  TRef<TImage> Render(int32_t state, bool themed, int32_t width, int32_t hue, int32_t saturation, int32_t lightness);
  bool Progress();
  TRef<TTextProducer> textProducer_;
  bool stopped_ = false;
};

class TButtonProducerHost : public TRefObject {
 public:
  std::vector<TRef<TButtonProducer>> Producers;
  TButtonImageLoader OnGetImage;
  TResampleCallback OnProgress;
  String CacheScope;

  // The last producer of that style name (exact), or a new unloaded one,
  // appended, with the host's loader, progress and scope.
  TButtonProducer* GetProducer(const String& styleName);

  void Dispose() override;
};

// Slice pictures by key ("scope", "style\picture"), pictures that could not
// be loaded included (nil), kept for the process. Lookups and loads run
// under the cache's own lock.
class THashBitmaps : public THashList {
 public:
  THashBitmaps() : THashList(200) {}

  std::recursive_mutex Lock;
  TButtonProducer* Producer = nullptr;  // the producer that loads a missing key; not owned

  // The picture of name in scope, loaded through producer's OnGetImage
  // (with name) when the key is new.
  TRef<TImage> GetPicture(const String& scope, const String& name, TButtonProducer* producer);
  // Releases every picture and forgets the keys.
  void ClearPictures();
  void Dispose() override;
};

// The process-wide cache, made on first use and kept for the process.
THashBitmaps* HashBitmaps();

// "Button: " with state, width, the three shifts and the style name.
String ButtonImageName(const String& styleName, int32_t state, int32_t width, int32_t hue, int32_t saturation,
                       int32_t lightness);

struct TButtonNameFields {
  uint8_t State = 0;
  int32_t Width = 0;
  int32_t Hue = 0, Saturation = 0, Lightness = 0;
  String StyleName;
};
// Reads from the ninth character on (the prefix is not examined); fields
// that are not numbers read as 0, the state keeps its low eight bits.
void ParseButtonName(StringView name, TButtonNameFields& fields);
// "CustomBtn:" name: the part before the first ":" is skipped, then the
// state (low eight bits, 0 when not a number) and the theme text (the rest).
void ParseCustomBtnName(StringView name, uint8_t& state, String& theme);
// The state picture of a "CustomBtn:" name drawn by generator (which is
// loaded with the name's theme); states above 2 draw the normal state.
TRef<TImage> MakeCustomBtnImage(TButtonGenerator& generator, StringView name);

// ---- Buttons of a slide host

class TVekSlideHost;

// The button state of one show, hung on its slide host: the producers
// (their pictures resolved against the host's button folder through its
// file accessor, their cancel check the host's), the theme generator of
// "CustomBtn:" pictures, and the lock both run under so themes never
// interleave.
class TSlideHostButtons : public TRefObject {
 public:
  std::recursive_mutex Lock;
  TRef<TButtonProducerHost> Producers;
  TRef<TButtonGenerator> Generator;
  void Dispose() override;
};

// The host's button state, made on first use.
TSlideHostButtons& SlideHostButtons(TVekSlideHost& host);
// folder followed by name, name's separators made the folder's ("/" when
// the folder starts with "/", else "\").
String ButtonFolderPath(StringView folder, StringView name);
// A style or picture name of a show: no ".." step, not rooted.
bool ButtonNameAllowed(StringView name);
// What a button object does before asking for its pictures: loads the
// style (a themed one from its theme; a preset one from its style file,
// "Aqua" when that does not open) unless loaded already. The loaded
// producer, nil when no style file opens.
TButtonProducer* LoadButtonStyle(TVekSlideHost& host, const String& styleName);
// Installs the makers of "Button: " and "CustomBtn:" names in the slide
// host's generated-image table.
void InstallButtonImageMakers();
