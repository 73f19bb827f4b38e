/*
 * Opens slide shows, either packed in a container or as project files, and sets up the colour
 * handling that goes with them. An opener builds a file source, wraps it in an accessor and hands
 * that to a TVekShowLocator, which loads the document and feeds its file map and rotation table
 * back into the source. The opener then applies the show's colour settings to the module state.
 * The colour hook reads that state later, possibly on worker threads, so the current locator is
 * guarded by a lock and the flags the hook reads are atomic.
 */
#include "player/ovVekLoader2.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "foundation/ovCaseFolding.h"
#include "foundation/ovNumeric.h"
#include "foundation/udFileUtils.h"
#include "foundation/udLog.h"
#include "foundation/udStringUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "player/ovVekSource2.h"
#include "show/ColorGradeGenerator.h"
#include "show/ovVirtFileResSys.h"

namespace in_ovVekLoader2 {

// Settings shared by the openers, ApplyColorManagement and the colour hooks. The two atomic flags
// are results that ApplyColorManagement works out anew for each show; the names, OutputProfile and
// ColorManagementOff are inputs that callers set through the accessor functions at the end.
struct TModuleState {
  std::mutex Lock;  // guards Current: the colour hook reads it from workers
  TRef<TVekShowLocator> Current;
  String DisplayProfileName = u"sRGB";
  bool ColorManagementOff = false;
  TRef<TColorProfile> OutputProfile;
  std::atomic<bool> ShowOwnColorSpace{false};
  std::atomic<bool> ColorConversionOff{false};
  String ExeFN;
  String ProjectPath;
};

TModuleState& State() {
  // Never deleted, so a hook that runs late, while the process is shutting down, still finds its
  // state.
  static TModuleState* state = new TModuleState();  // lives to the process's end
  return *state;
}

TRef<TVekShowLocator> CurrentLocatorRef() {
  std::lock_guard<std::mutex> guard(State().Lock);
  // The copy is made under the lock and holds its own reference, so the locator stays alive for
  // the caller even if SetCurrentShowLocator replaces it meanwhile.
  return State().Current;
}

// Rebuilds the text line from a parsed item, because the map parsers need the quotes and the
// leading ";" that belong to the line's syntax. A nested list gives an empty line, which those
// parsers skip.
String ItemLine(const TIniItem* item) {
  if (item->IsA(TIniClass::List)) return String();
  const String name = TIniItem::GetName(item);
  const String value = TIniItem::GetString(item);
  return name.empty() ? value : name + u"=" + value;
}

void Unquote(String& s) {
  // Takes off one pair only. The length test keeps a lone quote, which is both first and last
  // character, from being treated as a pair.
  if (s.size() >= 2 && s.front() == u'"' && s.back() == u'"') s = s.substr(1, s.size() - 2);
}

// key=value with an optional leading ";" and the key's "=" outside quotes.
bool ParseMapLine(const String& line, String& key, String& value) {
  size_t start = !line.empty() && line[0] == u';' ? 1 : 0;
  bool quoted = false;
  size_t eq = String::npos;
  for (size_t i = start; i < line.size(); ++i) {
    // In ;"a=b.jpg"="c.jpg" the first "=" lies between quotes and is passed over; the split falls
    // on the second, giving the key a=b.jpg and the value c.jpg.
    if (line[i] == u'"') quoted = !quoted;
    else if (line[i] == u'=' && !quoted) {
      eq = i;
      break;
    }
  }
  if (eq == String::npos) return false;
  key = line.substr(start, eq - start);
  value = line.substr(eq + 1);
  Unquote(key);
  Unquote(value);
  return true;
}

bool IsRelative(StringView name) {
  // A leading slash, backslash or percent sign also rules a name out, so no folder is put in front
  // of it.
  return PathRootLength(name) == 0 && !(!name.empty() && (name[0] == u'\\' || name[0] == u'/' || name[0] == u'%'));
}

// A folder named by the show: a relative one counts from the show's folder.
// It may lie anywhere (beside the show, above it, on another disk): files
// are only ever read from it.
String ShowFolder(const String& showFolder, const String& folder) {
  if (folder.empty() || !IsRelative(folder) || showFolder.empty()) return folder;
  return JoinPath(showFolder, folder);
}

void LoadShowPaths(TIniFile* document, const String& showFolder) {
  TIniList* section = TIniList::FindSection(document, u"PathModifiers");
  if (section) {
    TFolderMacroList list;
    // Every entry needs lines of its own: a count beyond them names nothing.
    const int64_t count = std::min<int64_t>(TIniItem::AsInteger(TIniList::FindItem(section, u"Count"), 0),
                                            section->Count());
    for (int32_t i = 0; i < count; ++i) {
      const String macro = TIniItem::GetString(TIniList::FindItemIndexed(section, u"Env", i));
      const String path = TIniItem::GetString(TIniList::FindItemIndexed(section, u"Path", i));
      const bool isDefault = TIniItem::AsBoolean(TIniList::FindItemIndexed(section, u"Def", i), false);
      const String folder = ShowFolder(showFolder, path);
      // An entry without a path defines no macro.
      if (folder.empty()) continue;
      list.Add(macro, folder, isDefault);
    }
    SetFolderMacros(list);
  }
  const String text = TIniItem::GetString(TIniList::FindItem(section, u"storepaths"));
  std::vector<String> roots;
  int32_t storeIndex = -1;
  if (!text.empty()) {
    size_t start = 0;
    int32_t index = 0;
    while (true) {
      const size_t bar = text.find(u'|', start);
      const String part = text.substr(start, bar == String::npos ? String::npos : bar - start);
      const String folder = ShowFolder(showFolder, part);
      if (!folder.empty()) {
        if (static_cast<int32_t>(roots.size()) == kMaxStoreRoots) {
          // Counts the entries from the current one on: with "c|d|e" left there are two bars, so 1
          // + 2 = 3 are reported as dropped.
          const int64_t rest = 1 + std::count(text.begin() + static_cast<ptrdiff_t>(start), text.end(), u'|');
          GetCurrentLog()->Write(u"Store roots beyond the first " + FromASCII(FormatInt(kMaxStoreRoots)) +
                                 u" dropped: " + FromASCII(FormatInt(rest)) + u" more entries in \"storepaths\"");
          break;
        }
        // storeIndex is the place in roots of the second written entry, which shifts when the
        // first is empty: "|b" gives roots {b} and index 0. For "a||c" the second entry is itself
        // empty and the index stays -1.
        if (index == 1) storeIndex = static_cast<int32_t>(roots.size());
        roots.push_back(folder);
      }
      // Counts skipped entries too, since the test above goes by the position in the text and not
      // by the number of roots kept.
      ++index;
      if (bar == String::npos) break;
      start = bar + 1;
    }
  }
  // Called also when the show names no roots, then with an empty list and -1.
  SetVirtualFileRoots(roots, storeIndex);
}

// Picks the transform for a pair of profiles. Unless the show runs in its own colour space, a
// current packed show is asked first for a table named after the source profile (sRGB when there
// is none). No such entry gives the empty transform, and a table that fails to load gives nil. In
// the remaining cases the hook that was installed before decides.
TRef<TColorTransform> ShowColorTransform(const TColorTransformFunc& previous, TColorProfile* source,
                                         TColorProfile* dest, intptr_t a, intptr_t b) {
  if (!State().ShowOwnColorSpace.load()) {
    TRef<TVekShowLocator> locator = CurrentLocatorRef();
    if (locator && locator->Packed && locator->FileAccessor) {
      const String sourceName = source ? source->Name() : SRGBColorProfile()->Name();
      const String name = u"ColorSpaceExe_" + sourceName + u"].OVGFX";
      TRef<TStream> stream = TVekFileAccessor::OpenFile(locator->FileAccessor.Get(), name);
      if (!stream) return GetEmptyTransform();
      try {
        // Detach gives up the local reference, so the stream belongs to LoadImage from here on.
        TRef<TImage> picture = LoadImage(stream.Detach(), name, true);
        // The same size that TEmbededColorTransform::Transform insists on; a picture of another
        // size would yield a transform that changes nothing.
        if (!picture || picture->Width() != 32 || picture->Height() != 1024) {
          GetCurrentLog()->Write(u"Colour transform of the show not loaded: " + name);
          return nullptr;
        }
        return MakeRef<TEmbededColorTransform>(source, dest, std::move(picture), true);
      } catch (const std::exception& e) {
        GetCurrentLog()->Write(u"Colour transform of the show not loaded: " + name + u": " + FromUTF8(e.what()));
        return nullptr;
      }
    }
  }
  return previous ? previous(source, dest, a, b) : nullptr;
}

}  // namespace in_ovVekLoader2

using namespace in_ovVekLoader2;

// ---- TMappedFileSource

bool TMappedFileSource::MappedName(const String& name, String& mapped) const {
  if (FileMap.empty()) return false;
  const auto it = FileMap.find(UpperCaseW(name));
  if (it == FileMap.end() || it->second.empty()) return false;
  // A key may have several targets; the first one listed in the document is used.
  mapped = it->second.front();
  return true;
}

TRef<TStream> TMappedFileSource::OpenStream(const String& name) {
  try {
    return OpenStep(name, 0);
  } catch (const std::exception&) {
    return nullptr;
  }
}

TRef<TStream> TMappedFileSource::OpenStep(const String& name, int32_t depth) {
  // Mapped names are looked up again, so a map that sends a to b and b back to a would recurse
  // without end; the depth count breaks such a loop and the open fails.
  if (depth > kMaxFileMapSteps) {
    GetCurrentLog()->Write(u"File map chain cut after " + FromASCII(std::to_string(kMaxFileMapSteps)) +
                           u" steps: " + name);
    return nullptr;
  }
  String mapped;
  if (MappedName(name, mapped)) return OpenStep(mapped, depth + 1);
  // A name may carry a loader option after a "|" ("walk.gif|framesatlas"):
  // the file is the part before it. A container may hold an entry named
  // with the bar itself, so a packed show asks for the whole name first.
  const size_t bar = name.find(u'|');
  if (bar == String::npos) return OpenUnmapped(name);
  if (dynamic_cast<TPackedFileSource*>(this) != nullptr)
    if (TRef<TStream> whole = OpenUnmapped(name)) return whole;
  // Goes back through OpenStep, not straight to the file, so the shortened name gets its own
  // chance in the file map: "walk.gif|framesatlas" is tried whole, then as "walk.gif".
  return OpenStep(name.substr(0, bar), depth + 1);
}

TRef<TStream> TMappedFileSource::OpenUnmapped(const String& name) {
  // Absolute names and names with a leading percent sign pass unchanged; only relative ones are
  // taken from Folder.
  const String full = !Folder.empty() && IsRelative(name) ? JoinPath(Folder, name) : name;
  return TRealFileSource::OpenStream(full);
}

void TMappedFileSource::LoadFileMap(TIniList* section) {
  if (!section) return;
  for (int32_t i = 0; i < section->Count(); ++i) {
    String key, value;
    if (!ParseMapLine(ItemLine(section->Item(i)), key, value) || key.empty() || value.empty()) continue;
    // Keys are stored in upper case, and MappedName folds its argument the same way, so the case
    // of a name does not matter.
    FileMap[UpperCaseW(key)].push_back(value);
  }
}

// Reads lines of the form ;"name"=value. In ;"a.jpg"=6 the closing quote is at index 7, so the
// name is the 5 characters from index 2 and the value starts at index 9. Lines that do not fit are
// skipped one by one without giving up the rest.
void TMappedFileSource::LoadRotationState(TIniList* section) {
  if (!section) return;
  for (int32_t i = 0; i < section->Count(); ++i) {
    const String line = ItemLine(section->Item(i));
    if (line.size() < 2 || line[0] != u';' || line[1] != u'"') continue;
    const size_t close = line.find(u"\"=", 2);
    if (close == String::npos || close == 2) continue;
    int32_t value = 0;
    if (!TryParseInt32(ToUTF8(StringView(line).substr(close + 2)), value)) continue;
    // Only values the callback below has a meaning for are kept; 1 is accepted but turns nothing.
    if (value != 1 && value != 3 && value != 6 && value != 8) continue;
    // A later line for the same name replaces the earlier one, unlike in the file map, where the
    // first wins.
    RotationMap[UpperCaseW(StringView(line).substr(2, close - 2))] = value;
  }
  // Without entries no callback is installed, and pictures load with no extra step.
  if (RotationMap.empty()) return;
  // The table is complete before the callback can run: the source is not
  // yet shared with the slide loader.
  ImageLoadCallback = [this](TImageParams& params) -> TPostLoadTransform {
    switch (RotationOf(params.Name)) {
      case 3:
        return &RotateLoaded180;
      case 6:
        // A quarter turn exchanges the sides. A size of 800 x 600 is changed to 600 x 800 for the
        // load, and the turn afterwards brings it back to 800 x 600.
        std::swap(params.Width, params.Height);
        return &RotateLoadedClockwise;
      case 8:
        std::swap(params.Width, params.Height);
        return &RotateLoadedCounterClockwise;
      default:
        return {};
    }
  };
}

int32_t TMappedFileSource::RotationOf(StringView name) const {
  if (RotationMap.empty()) return 0;
  const auto it = RotationMap.find(UpperCaseW(name));
  // An unlisted name gives 0, which the load callback treats as no rotation.
  return it == RotationMap.end() ? 0 : it->second;
}

// ---- TPackedFileSource

TPackedFileSource::TPackedFileSource(TRef<TVekUnpack> unpack, bool ownsUnpack)
    : Unpack(std::move(unpack)), OwnsUnpack(ownsUnpack) {}

void TPackedFileSource::Dispose() {
  // Closed before the reference is dropped, and only when this source owns the container;
  // otherwise the reader is left open for its other holders.
  if (Unpack && OwnsUnpack) Unpack->Close();
  Unpack = nullptr;
  TMappedFileSource::Dispose();
}

TRef<TStream> TPackedFileSource::OpenUnmapped(const String& name) {
  if (!Unpack || !Unpack->IsOpen()) return nullptr;
  int64_t position = 0, size = 0;
  int32_t method = 0;
  // Nil for an unknown entry is an ordinary answer: OpenStep relies on it to go on from the whole
  // name to the part before the bar.
  if (!Unpack->GetEntryInfo(name, position, size, method)) return nullptr;
  TRef<TStream> container = Unpack->OpenContainerStream();
  if (!container) return nullptr;
  return OpenPackedEntry(std::move(container), position, size, method, true, Unpack->Key);
}

// ---- TVekShowLocator

TVekShowLocator::TVekShowLocator(TRef<TVekFileAccessor> accessor, bool ownsAccessor, const String& documentName)
    : FileAccessor(std::move(accessor)), OwnsAccessor(ownsAccessor), DocumentName(documentName) {
  OV_ASSERT(FileAccessor, String());
  // The document is opened while a newly made source still has an empty file map, so its own name
  // is not redirected. The map and the rotation table are filled further down, once there is a
  // document to read them from.
  if (TRef<TStream> stream = TVekFileAccessor::OpenFile(FileAccessor.Get(), documentName)) {
    TRef<TIniFile> document = MakeRef<TIniFile>();
    // A file without a "Main" section (empty, text, other bytes) is no
    // show document: it reads as unreadable.
    if (document->LoadFromStream(stream.Get()) && TIniList::FindSection(document.Get(), u"Main"))
      Document = std::move(document);
  }
  TIniFile* doc = Document.Get();
  // With no document these reads fall back to an empty version and -1. The object is still built,
  // so whoever creates a locator has to test Document, as both openers do.
  Version = TIniList::ReadString(doc, u"Main", u"VekVersion", u"");
  MinorVersion = TIniList::ReadInteger(doc, u"Main", u"minorversion", -1);
  if (doc) {
    if (auto* mapped = dynamic_cast<TMappedFileSource*>(FileAccessor->Source.Get())) {
      mapped->LoadFileMap(TIniList::FindSection(doc, u"FileMap"));
      mapped->LoadRotationState(TIniList::FindSection(doc, u"RotationState"));
    }
  }
}

TVekSource* TVekShowLocator::GetSource() {
  // Made on first use and then kept. The caller gets a borrowed pointer that lives as long as the
  // locator holds it.
  if (!source_) source_ = MakeRef<TVekSource>(Document, FileAccessor, false);
  return source_.Get();
}

void TVekShowLocator::Dispose() {
  // Released first, because it was built on the document and the accessor.
  source_ = nullptr;
  Document = nullptr;
  FileAccessor = nullptr;
  TRefObject::Dispose();
}

// ---- Openers

TRef<TVekShowLocator> OpenPackedShow(const String& fileName, String& message) {
  TModuleState& g = State();
  // When a project path is set and the requested file is the one stored in ExeFN, compared without
  // regard to case, the project itself is opened in place of the packed file.
  if (!g.ProjectPath.empty() && SameTextFolded(fileName, g.ExeFN)) return OpenProjectShow(g.ProjectPath);
  TRef<TVekUnpack> reader;
  try {
    reader = MakeRef<TVekUnpack>(fileName);
  } catch (const std::exception& e) {
    message = FromUTF8(e.what());
    return nullptr;
  }
  if (!reader->IsOpen()) {
    message = reader->ErrorText;
    return nullptr;
  }
  TRef<TPackedFileSource> source = MakeRef<TPackedFileSource>(reader, true);
  TRef<TVekFileAccessor> accessor = MakeRef<TVekFileAccessor>(source);
  accessor->BaseFolder = ExtractFilePathEx(fileName, true);
  // Files the show names on disk are looked for beside it, not elsewhere.
  const String folder = ExtractFilePathEx(fileName, false);
  if (!folder.empty()) accessor->AllowedFolders.push_back(folder);
  TRef<TVekShowLocator> locator = MakeRef<TVekShowLocator>(accessor, true, u"Project.vek");
  if (!locator->Document) {
    message = u"Executable SlideShow Open Error";
    return nullptr;
  }
  // ShowColorTransform looks for a show's own colour tables only when this is set, which projects
  // never get here.
  locator->Packed = true;
  ApplyColorManagement(locator.Get());
  return locator;
}

TRef<TVekShowLocator> OpenProjectShow(const String& fileName) {
  // The path must be complete before Folder is taken from it. With a relative shows\a.vek the
  // source would put the folder in front once more and look for shows\shows\a.vek.
  const String path = IsRelative(fileName) ? JoinPath(GetCurrentDirEx(false), fileName) : fileName;
  // A project's files are looked up where its document says (its folder,
  // its folder macros, its store roots, its file map), inside its folder
  // or not.
  TRef<TMappedFileSource> source = MakeRef<TMappedFileSource>();
  source->Folder = ExtractFilePathEx(path, false);
  TRef<TVekFileAccessor> accessor = MakeRef<TVekFileAccessor>(source);
  TRef<TVekShowLocator> locator = MakeRef<TVekShowLocator>(accessor, true, path);
  if (!locator->Document) return nullptr;
  TIniFile* doc = locator->Document.Get();
  const String exe = TIniList::ReadString(doc, u"Main", u"opt_exefn", u"");
  accessor->BaseFolder = exe.empty() ? String() : ExtractFilePathEx(exe, true);
  LoadShowPaths(doc, source->Folder);
  ApplyColorManagement(locator.Get());
  return locator;
}

// ---- Colour management

TColorProfile* BuiltInColorProfile(StringView name) {
  if (SameTextFolded(name, u"sRGB")) return SRGBColorProfile();
  if (SameTextFolded(name, u"AdobeRGB")) return AdobeRGBColorProfile();
  if (SameTextFolded(name, u"FunkyRGB")) return FunkyRGBColorProfile();
  return nullptr;
}

// Settles the default profile for a show, in this order: no setting, or management switched off,
// disables conversion; "*" without an output profile takes FunkyRGB; an output profile beats any
// other setting; "?" stands for the display profile's name. What remains is a built-in name or a
// profile file, with sRGB when neither works. A nil locator counts as a show without the setting.
void ApplyColorManagement(TVekShowLocator* locator) {
  TModuleState& g = State();
  g.ShowOwnColorSpace = false;
  TIniFile* doc = locator ? locator->Document.Get() : nullptr;
  String s = TIniList::ReadString(doc, u"Main", u"ColorManagement", u"");
  // Decided for each show: a show without colour management no longer
  // switches it off for the shows opened after it.
  g.ColorConversionOff = g.ColorManagementOff || s.empty();
  if (g.ColorConversionOff) return;
  if (s == u"*" && !g.OutputProfile) {
    // ShowOwnColorSpace stays false on this path, which is what lets ShowColorTransform use the
    // tables packed with the show.
    ColorProfileSetDefault(FunkyRGBColorProfile(), false);
    return;
  }
  if (g.OutputProfile) {
    ColorProfileSetDefault(g.OutputProfile.Get(), false);
    g.ShowOwnColorSpace = true;
    return;
  }
  if (s == u"?") s = g.DisplayProfileName;
  TRef<TColorProfile> profile(BuiltInColorProfile(s));
  if (!profile) {
    // A profile file a packed show names is read only from the folder the
    // show stands in; a project reads it where it says.
    const std::vector<String> allowed =
        locator && locator->FileAccessor && s != g.DisplayProfileName ? locator->FileAccessor->AllowedFolders
                                                                      : std::vector<String>();
    std::vector<uint8_t> bytes;
    try {
      // The name is checked before the file is touched. A refused name, an unreadable file or an
      // exception while parsing all leave profile nil, and sRGB takes over below.
      if (NameAllowed(allowed, s) && ReadFileToBytes(s, bytes)) profile = ColorProfileFromICC(bytes, s);
    } catch (const std::exception&) {
      profile = nullptr;
    }
  }
  if (!profile) profile = TRef<TColorProfile>(SRGBColorProfile());
  ColorProfileSetDefault(profile.Get(), false);
  // Compares the objects, not their contents: a profile read from a file counts as an own colour
  // space even if it describes sRGB.
  g.ShowOwnColorSpace = profile.Get() != SRGBColorProfile();
}

// ---- TEmbededColorTransform

TEmbededColorTransform::TEmbededColorTransform(TColorProfile* source, TColorProfile* dest, TRef<TImage> picture,
                                               bool freePicture)
    : TColorTransform(source, dest) {
  if (picture) {
    Lookup = CreateSysBitmap(picture->Width(), picture->Height(), pfR8G8B8);
    // The table is copied into a bitmap of its own in a fixed format, so the picture can be let go
    // afterwards. The identity is added once, here, and not for each transformed bitmap.
    Lookup->CopyFrom(picture->Store()->GetBitmap(0));
    if (Lookup->Width() == 32 && Lookup->Height() == 1024) AddIdentityLUT(*Lookup);
  }
  if (freePicture) picture = nullptr;
}

void TEmbededColorTransform::Transform(TSysBitmap* bitmap) {
  // A missing or wrongly sized table leaves the bitmap as it was, and so does a pixel format of
  // other than 3 or 4 bytes below.
  if (!bitmap || !Lookup || Lookup->Width() != 32 || Lookup->Height() != 1024) return;
  const int32_t bytes = bitmap->BytesPerPixel();
  if (bytes != 3 && bytes != 4) return;
  // A bitmap with the table's own dimensions is not looked up pixel by pixel; it simply receives a
  // copy of the table.
  if (bitmap->Width() == 32 && bitmap->Height() == 1024) {
    bitmap->CopyFrom(Lookup.Get());
    return;
  }
  for (int32_t y = 0; y < bitmap->Height(); ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    for (int32_t x = 0; x < bitmap->Width(); ++x) {
      // Steps by the bitmap's own pixel size, so x = 10 is byte 30 in a 3-byte row and byte 40 in
      // a 4-byte row.
      auto* c = reinterpret_cast<TFColor*>(row + static_cast<size_t>(x) * static_cast<size_t>(bytes));
      *c = LookupColorLut(*Lookup, *c);
    }
  }
}

void TEmbededColorTransform::Dispose() {
  Lookup = nullptr;
  TColorTransform::Dispose();
}

void InstallShowColorManagement() {
  static std::once_flag once;
  // The new hook wraps the one it finds. Installed twice, it would wrap itself and run
  // ShowColorTransform again as its own fallback, so this part happens once per process.
  std::call_once(once, [] {
    TColorTransformFunc previous = ColorTransformHook();
    ColorTransformHook() = [previous](TColorProfile* source, TColorProfile* dest, intptr_t a, intptr_t b) {
      return ShowColorTransform(previous, source, dest, a, b);
    };
  });
  ColorManagementDisabledHook() = [] { return State().ColorConversionOff.load(); };
}

// ---- Module state

TVekShowLocator* CurrentShowLocator() {
  std::lock_guard<std::mutex> guard(State().Lock);
  // The pointer carries no reference: it is good only while this locator stays the current one.
  // Code that may overlap with a change takes CurrentLocatorRef instead.
  return State().Current.Get();
}

void SetCurrentShowLocator(TRef<TVekShowLocator> locator) {
  TRef<TVekShowLocator> previous;
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    // Only the pointers are swapped under the lock. The mutex is not recursive, and a colour
    // transform asked for during disposal would lock it again through CurrentLocatorRef.
    previous = std::exchange(State().Current, std::move(locator));
  }
  // Released outside the lock: disposing may ask for colour transforms.
  previous = nullptr;
}

// This and the next two hand out the stored setting itself. ApplyColorManagement reads them when a
// show is opened, so a change does not touch the profile already chosen for the current show.
String& DisplayProfileName() { return State().DisplayProfileName; }
bool& ColorManagementOff() { return State().ColorManagementOff; }
TRef<TColorProfile>& OutputProfile() { return State().OutputProfile; }
bool ShowOwnColorSpace() { return State().ShowOwnColorSpace.load(); }
bool ColorConversionOff() { return State().ColorConversionOff.load(); }
// Together with ProjectPath this steers OpenPackedShow; the redirection to a project stays off
// while ProjectPath is empty.
String& ExeFN() { return State().ExeFN; }
String& ProjectPath() { return State().ProjectPath; }
