// The slide host: one per show, shared by every slide and object of it. It
// carries what the player tells the model (frame size, document sections,
// design size, slide count), the show's file accessor and the cancel check
// that long renderings poll, and it answers generated-image names: it is
// registered as an image provider on the accessor's file source, and a name
// goes to the maker registered for its prefix (the prefixes are tried in a
// fixed order, the first match decides).
//
// Makers are process-wide hooks, one per prefix, filled at start-up; the
// modules that draw buttons or texts install theirs over the defaults.
// Per-show state such a module needs (a button producer host) hangs on the
// host as an attachment.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovIni.h"
#include "foundation/ovString.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovImage.h"
#include "show/MaskGenerator.h"
#include "show/ovVekFileAccessor2.h"

class TColorProfile;
class TVekSlideHost;

// A video frame extractor shared by the show's video objects under a name
// (the key of the objects that show one clip in one pass of the show). The
// video module derives the real wrapper from it.
class TAbstractExtractorWrapper : public TRefObject {
 public:
  String Name;
  // Told when the host goes while the wrapper still lives: it must not
  // reach the host any more.
  virtual void HostGone() {}
};

// Prefixes of generated-image names, in the order they are tried.
inline constexpr const char16_t* kGeneratedImagePrefixes[] = {
    u"CustomBtn:", u"Button: ",           u"Shadow: ",        u"Text: ",        u"Mask: ",
    u"PresetedMask:", u"SlideEffectBuffer:", u"EffectResource:", u"TextWithSize:"};

// Makes the picture of a whole name (prefix included); nil when it cannot.
using TGeneratedImageFunc = std::function<TRef<TImage>(TVekSlideHost& host, const String& name)>;
// The maker of one of kGeneratedImagePrefixes (another prefix is an
// assertion failure). "CustomBtn:" and "Button: " start empty (nil).
TGeneratedImageFunc& GeneratedImageHook(StringView prefix);

// Generated names may name other generated names ("Mask: " of a "Shadow: "
// ...); deeper than this a name answers nil.
inline constexpr int32_t kMaxGeneratedNesting = 8;

class TVekSlideHost : public TRefObject {
 public:
  using TFrameSizeFunc = std::function<TSize()>;
  using TSectionFunc = std::function<TIniList*(StringView name)>;
  using TEffectResourceFunc = std::function<TRef<TImage>(uint8_t index)>;

  TFrameSizeFunc FrameSize;  // required
  TSectionFunc Section;      // required
  TEffectResourceFunc EffectResource;  // optional
  String ButtonFolder;
  int32_t SlideCount = 0;
  // Display sizes are multiplied by this when a texture size is chosen.
  double OversamplingFactor = static_cast<double>(1.3333f);
  TSize DesignSize{0, 0};
  std::array<bool, 2> DecodeSwitches{false, false};
  TColorProfile* ColorProfile = nullptr;  // not owned; nil: the default profile
  TRef<TVekFileAccessor> Accessor;        // nil: no show files
  TRef<TCallbackHandle> ProviderHandle;   // GenerateImage on Accessor's source
  TRef<TMaskGenerator> MaskGenerator;
  // Per-show objects of the modules that make generated pictures.
  std::vector<TRef<TRefObject>> Attachments;
  // The live extractor wrappers of the show's videos, not counted: a
  // wrapper removes itself when its last holder releases it. Guarded by
  // ExtractorsLock (objects are loaded on the loader's worker and released
  // on the GUI thread).
  std::vector<TAbstractExtractorWrapper*> Extractors;
  std::recursive_mutex ExtractorsLock;

  // Both functions must be given. With an accessor the host answers
  // generated names asked of it and hands the show's "ExeGUID" text to the
  // glyph cache.
  TVekSlideHost(TFrameSizeFunc frameSize, TSectionFunc section, String buttonFolder = {},
                TRef<TVekFileAccessor> accessor = nullptr);

  TSize GetFrameSize() const { return FrameSize(); }
  // The size a picture generated from a name that asks for width x height
  // ("TextWithSize:", "PresetedMask:") is made at: never larger than the
  // frame or the design shows it (BoundGeneratedSize), scaled down with its
  // proportions; a scaled one is logged with the name.
  TSize GeneratedPictureSize(TSize asked, const String& name) const;
  // Asks the load callback; true when the caller should stop.
  bool LoadCallbackCheck();
  // The picture of a generated name, nil for an unknown prefix, a maker
  // that cannot make it or one that fails (logged).
  TRef<TImage> GenerateImage(const String& name);
  // A show picture through Accessor; nil without one.
  TRef<TImage> GetImage(const String& name);

  // The first live wrapper named name (case-sensitive) with a reference
  // for the caller; nil when none. A wrapper whose last reference is gone
  // is never handed out again.
  TRef<TAbstractExtractorWrapper> FindExtractor(const String& name);
  void AddExtractor(TAbstractExtractorWrapper* wrapper);
  void RemoveExtractor(TAbstractExtractorWrapper* wrapper);

  template <class T>
  T* FindAttachment() const {
    for (const TRef<TRefObject>& a : Attachments)
      if (auto* p = dynamic_cast<T*>(a.Get())) return p;
    return nullptr;
  }

  void Dispose() override;

 private:
  void ReadExeGuid();
};

// $RRGGBB mapped into the host's colour profile; unchanged while colour
// management is off.
uint32_t ManagedRGB(const TVekSlideHost* host, uint32_t rgb);
// The same into a profile (nil: the default profile).
uint32_t ManagedRGBIn(TColorProfile* profile, uint32_t rgb);

