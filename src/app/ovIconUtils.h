// Icon utilities: an icon location (a stock name such as "dlg_warning" or
// "file", or "path,index") becomes a picture of a requested size, and the
// utilities answer which location shows a file, a folder or a stock symbol.
//
// TIconUtils is the platform-neutral base; TDefIconUtils reads named icon
// groups from the program's icon container "icons.ovres", ".ico" and ".cur"
// files, and the icon groups of other resource sources by index. On Linux
// there is no system icon library, no registry, no folder settings file and
// no shell icon extraction, so the system variant does not exist and
// TDefIconUtils is what IconUtils gives.
//
// Pictures: the decoders (PNG, icon DIBs), images with mip levels and
// scaling belong to the imaging library, which sits above this one. This
// library only hands pictures on: it holds them by their reference-counted
// base (TIconImage, an imaging TImage) and reaches the decoders through
// IconPicturesHook, which the imaging library fills at start-up.
#pragma once

#include <cstdint>
#include <vector>

#include "app/ovResUtils.h"
#include "foundation/SysObj.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"

// A picture of the imaging library (its TImage); nil for none.
using TIconImage = TRef<TRefObject>;

// What the icon readers, cursors and menu images need of the imaging
// library.
class TIconPictures {
 public:
  virtual ~TIconPictures() = default;
  // A PNG picture at the stream's position, decoded by the picture loader
  // for ".png"; nil when it does not load.
  virtual TIconImage LoadPng(TStream* stream, const String& name) = 0;
  // An icon DIB at the stream's position (information header, colour rows
  // and AND mask) as a picture; nil when it does not load.
  virtual TIconImage LoadIconDib(TStream* stream, const String& name) = 0;
  // The picture's width and height.
  virtual void GetSize(TRefObject* image, int32_t& width, int32_t& height) = 0;
  // Level 0 of the picture as top-down 32-bit pixels ($AARRGGBB, straight
  // alpha; in memory the bytes blue, green, red, alpha); false, with argb
  // empty, when it has none.
  virtual bool GetPixels(TRefObject* image, std::vector<uint32_t>& argb, int32_t& width, int32_t& height) = 0;
  // Steps through the picture's mip levels from level 1 while the current
  // level is at least 2 x width wide and 2 x height high; the level reached
  // as a new picture that keeps the first alive, or nil when level 0 is
  // already the one.
  virtual TIconImage MipLevelImage(TRefObject* image, int32_t width, int32_t height) = 0;
  // Level 0 scaled bilinearly to width x height as a new 32-bit picture;
  // nil when it cannot be scaled.
  virtual TIconImage ScaledImage(TRefObject* image, int32_t width, int32_t height) = 0;
};

// The installed implementation; nil until the imaging library starts (the
// icon readers then load nothing). Defined here, inline, so that the
// imaging library can fill it without linking this one.
inline TIconPictures*& IconPicturesHook() {
  static TIconPictures* pictures = nullptr;
  return pictures;
}

// ---- Stock symbols and locations

enum class TDlgIconType : uint8_t { None = 0, Error, Warning, Question, Information, File, Folder };

// The default icon size (at 96 pixels per inch).
inline constexpr int32_t kDefaultIconSize = 32;

// Splits an icon location at its last ",": the part after it is the index
// (0 when absent or not a 32-bit number), the part before it the path. A
// text without "," is a path with index 0. The path is returned as given.
void SplitIconLocation(StringView location, String& path, int32_t& index);

class TIconUtils : public TRefObject {
 public:
  // The location of a stock symbol; empty here.
  virtual String GetStockIcon(TDlgIconType kind);
  // The location that shows a file or folder: GetFileTypeIcon(path) here.
  virtual String GetFileIcon(const String& path);
  // GetFolderIconAndName without the name.
  virtual bool GetFolderIcon(const String& path, String& location);
  // Both empty and false here.
  virtual bool GetFolderIconAndName(const String& path, String& location, String& displayName);
  // Empty here.
  virtual String GetFileTypeIcon(const String& extension);
  // Nil here.
  virtual TIconImage LoadIcon(const String& location, int32_t width, int32_t height);
};

// The icons of the program's icon container.
class TDefIconUtils : public TIconUtils {
 public:
  // "dlg_error", "dlg_warning", "dlg_question", "dlg_information", "file",
  // "folder"; empty for none; EAssertionFailed "Unknown TDlgIconType" for
  // any other value.
  String GetStockIcon(TDlgIconType kind) override;
  // "folder" for an existing folder, else "file".
  String GetFileIcon(const String& path) override;
  // "folder" for an empty path or an existing folder, else "file"; the name
  // is left as it is; true.
  bool GetFolderIconAndName(const String& path, String& location, String& displayName) override;
  // "file".
  String GetFileTypeIcon(const String& extension) override;
  // The picture of a location, selected for width x height; nil for an
  // empty location or when nothing loads. The location (split as by
  // SplitIconLocation; its path expanded by ExpandMacroPath) is
  // - a ".ico" or ".cur" file (any letter case): its entry for the size,
  //   or the smallest mip level at least that size; the index is not used.
  //   A header or directory cut short raises EStreamReadError;
  // - a bare name (no ","): the icon group of that name of the program's
  //   icon container (BuiltInIcons); when there is none, the name is a
  //   resource source with index 0;
  // - a resource source (OpenResSource: ".ovres" containers, the program's
  //   own file) and an index: -n names the icon group with identifier n,
  //   0 or above the n-th icon group of the source; an empty path names
  //   the program's icon container.
  TIconImage LoadIcon(const String& location, int32_t width, int32_t height) override;
  void Dispose() override;
  // The program's icon container, opened on first use and kept:
  // "..\Common\Resources\icons.ovres" against the program's folder, else
  // the same against "%OVROOT%\VekX\Main\", else the copy built into the
  // program ("RES:icons.ovres"). Nil when none opens.
  TRef<TResSource> BuiltInIcons();

  // The container, nil before the first use or when none opened.
  TRef<TResSource> Resources;

 private:
  bool opened_ = false;
};

// The current utilities: a TDefIconUtils is made on first use; nil after
// module shutdown. Safe from any thread.
TRef<TIconUtils> IconUtils();
// Replaces the current utilities (nil drops them).
void SetIconUtils(TRef<TIconUtils> utils);

// The icon of a location as a picture; nil for an empty location. Width 0
// or below is the default size scaled to the screen's pixels per inch,
// height 0 or below the width. With exactSize, a picture of another size is
// scaled bilinearly to width x height (nil when that fails).
TIconImage LoadIconImage(const String& location, bool exactSize, int32_t width, int32_t height);

struct TIconInfo {
  TIconImage Image;
  int32_t Width = 0;
  int32_t Height = 0;
};

// LoadIconImage without exact size; Width and Height are the arguments, or
// the picture's own size for an argument of 0 or below; both 0 without a
// picture.
TIconInfo LoadIconInfo(const String& location, int32_t width, int32_t height);

// ---- Icon groups of a resource source

// One entry of an icon group (width and height 0 stand for 256).
class TIconDirEntry : public TRefObject {
 public:
  uint8_t Width = 0;
  uint8_t Height = 0;
  uint8_t ColorCount = 0;
  uint8_t Reserved = 0;
  uint16_t Planes = 1;  // 0 is stored as 1
  uint16_t BitCount = 0;
  uint32_t BytesInRes = 0;
  uint16_t Id = 0;  // the icon resource's identifier
};

class TResIconGroup : public TRefObject {
 public:
  // A nil source is an internal error (EAssertionFailed). With ownsSource
  // the caller's reference passes to the group.
  TResIconGroup(TResSource* source, bool ownsSource);

  // Reads the icon group resource name: at least 6 bytes, type 1, a count of
  // at least 1, 14 bytes for every entry and nothing after the last. False,
  // with no entries, for an empty name, a missing group or any other data.
  bool Load(StringView name);
  // The picture of an entry (PNG data or an icon DIB); nil for an index out
  // of range, a missing icon resource or data that does not load.
  TIconImage LoadEntry(int32_t index);
  // The entry for width x height. An entry at least that large in both
  // directions replaces the fitting one so far when that has fewer bits or
  // is wider or higher; an entry too small in some direction replaces the
  // small one so far when that has fewer bits or is narrower or lower. The
  // fitting one loads when there is one, else the small one.
  TIconImage Select(int32_t width, int32_t height);
  // The index Select loads; -1 without entries.
  int32_t SelectIndex(int32_t width, int32_t height) const;
  void Dispose() override;

  int32_t Count() const { return static_cast<int32_t>(Entries.size()); }

  TRef<TResSource> Source;
  std::vector<TRef<TIconDirEntry>> Entries;
};
