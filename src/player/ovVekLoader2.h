// The show locator: turns a file name into an opened show. A project
// document (".vek") is read from its folder; a show packed into a show file
// or appended to a copy of the player is read from its container through
// TVekUnpack. The locator holds the file accessor every file of the show is
// opened through, the main document, its version and its TVekSource.
//
// Both file sources of a show carry the show's file-name map (section
// "FileMap": a name the show asks for opens another one) and the picture
// orientation table (section "RotationState": EXIF orientations turned when
// a picture loads). The module also chooses the colour management of each
// show and offers the colour transforms a packed show carries as pictures.
//
// A project show reads its files where its document says: its own folder,
// the folder macros and store roots of "PathModifiers" (relative ones
// counted from its folder), the names of its file map, wherever they lie.
// Files are only read, and only regular files are opened (a device, pipe,
// socket or folder counts as missing). A packed show reads only from its
// container, and real files (videos, music, a colour profile) only from the
// folder it stands in. A chain of mapped names stops after kMaxFileMapSteps
// steps. GUI thread only, except OpenStream and the orientation callback,
// which the slide loader's worker calls.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovHashUtils.h"
#include "foundation/ovIni.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "imaging/ovColorProfile.h"
#include "imaging/ovImage.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekUnpack.h"

class TVekSource;

// The most mapped names one open follows before it gives up.
constexpr int32_t kMaxFileMapSteps = 32;

// Files on disk, seen through the show's file-name map and with the
// pictures turned as its orientation table says. Relative names are taken
// from Folder when it is set.
class TMappedFileSource : public TRealFileSource {
 public:
  // Upper-cased name -> mapped names in document order (the first counts).
  // Both maps hold names the show chose: they are placed by the keyed hash.
  using TFileMap = std::unordered_map<String, std::vector<String>, TKeyedStringHash>;
  // Upper-cased name -> EXIF orientation 1, 3, 6 or 8.
  using TRotationMap = std::unordered_map<String, int32_t, TKeyedStringHash>;

  TFileMap FileMap;
  TRotationMap RotationMap;
  // The show's folder (Windows form, no trailing backslash); empty: names
  // are taken as they are.
  String Folder;

  TRef<TStream> OpenStream(const String& name) override;

  // Adds every line "key=value" of the section (an optional leading ";";
  // the key ends at the first "=" outside double quotes; each part loses
  // one pair of enclosing quotes). Lines with an empty part are skipped.
  void LoadFileMap(TIniList* section);
  // Adds every line ;"name"=n with n one of 1, 3, 6, 8 and installs the
  // orientation callback when the table is not empty.
  void LoadRotationState(TIniList* section);
  // The orientation of a picture name (0 when it has none).
  int32_t RotationOf(StringView name) const;

  // The first mapped name of name; false when it has none.
  bool MappedName(const String& name, String& mapped) const;

 protected:
  // The file itself, once the map and the "|" suffix are dealt with.
  virtual TRef<TStream> OpenUnmapped(const String& name);

 private:
  TRef<TStream> OpenStep(const String& name, int32_t depth);
};

// The files of a show container.
class TPackedFileSource : public TMappedFileSource {
 public:
  TPackedFileSource(TRef<TVekUnpack> unpack, bool ownsUnpack);

  TRef<TVekUnpack> Unpack;
  bool OwnsUnpack = true;

  void Dispose() override;

 protected:
  // The entry of the container; nil for a name it does not have.
  TRef<TStream> OpenUnmapped(const String& name) override;
};

class TVekShowLocator : public TRefObject {
 public:
  // The accessor is required (assertion). Reads the main document through
  // it (nil when missing, unreadable or without a "Main" section), the
  // version keys, and the maps when the source is mapped.
  TVekShowLocator(TRef<TVekFileAccessor> accessor, bool ownsAccessor, const String& documentName);

  TRef<TVekFileAccessor> FileAccessor;
  bool OwnsAccessor = true;
  TRef<TIniFile> Document;
  String DocumentName;
  String Version;
  int32_t MinorVersion = -1;
  bool Packed = false;

  // The opened show, made on first use.
  TVekSource* GetSource();

  void Dispose() override;

 private:
  TRef<TVekSource> source_;
};

// A show packed into a file or appended to a program. Nil with message set
// to the reader's error text (empty when the file carries no container), or
// to "Executable SlideShow Open Error" when the container has no readable
// "Project.vek". The name of the executable a project is published as
// (ExeFN) reopens that project.
TRef<TVekShowLocator> OpenPackedShow(const String& fileName, String& message);
// A project document. Nil when it cannot be read.
TRef<TVekShowLocator> OpenProjectShow(const String& fileName);

// Chooses the colour management for the show (see the .cpp).
void ApplyColorManagement(TVekShowLocator* locator);
// The built-in profile named "sRGB", "AdobeRGB" or "FunkyRGB" (any case);
// nil for other names. No reference taken.
TColorProfile* BuiltInColorProfile(StringView name);

// A colour transform stored in a show: a 32 x 32 x 32 lookup of
// differences from the identity, kept with the identity added.
class TEmbededColorTransform : public TColorTransform {
 public:
  // picture: a 32 x 1024 picture; released afterwards when freePicture.
  TEmbededColorTransform(TColorProfile* source, TColorProfile* dest, TRef<TImage> picture, bool freePicture);

  TRef<TSysBitmap> Lookup;

  // A 32 x 1024 lookup is replaced by Lookup; any other bitmap of 24 or 32
  // bits has its colours looked up.
  void Transform(TSysBitmap* bitmap) override;
  void Dispose() override;
};

// Puts the module's colour-transform provider in front of the current one
// (once) and the colour-conversion switch into ColorManagementDisabledHook.
void InstallShowColorManagement();

// ---- Module state (GUI thread)

// The locator of the show being played; Install takes a reference and
// releases the previous one.
TVekShowLocator* CurrentShowLocator();
void SetCurrentShowLocator(TRef<TVekShowLocator> locator);

// Colour-management settings (see SetupColorManagement).
String& DisplayProfileName();  // "sRGB" until set up
bool& ColorManagementOff();
TRef<TColorProfile>& OutputProfile();
// The current show converts pictures to a profile of its own.
bool ShowOwnColorSpace();
// Colour conversion is off for the current show (stored pictures and colours
// are used as they are). Set anew by each ApplyColorManagement.
bool ColorConversionOff();

// The executable a project is published as, and the project's path.
String& ExeFN();
String& ProjectPath();
