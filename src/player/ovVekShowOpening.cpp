#include "player/ovVekShowOpening.h"

#include <exception>
#include <vector>

#include "foundation/ovIni.h"
#include "foundation/ovLocal.h"
#include "foundation/udLog.h"
#include "media/FFMpegDll2.h"
#include "media/ovVekMusicSource2.h"
#include "player/ovVekSource2.h"
#include "player/ovVekStartUp.h"

TRef<TVekShowLocator> OpenShowLocator(const String& name, bool packed, String& message) {
  try {
    TRef<TVekShowLocator> locator = packed ? OpenPackedShow(name, message) : OpenProjectShow(name);
    if (locator) MakeRef<TVekMusicSource>(locator->GetSource());
    return locator;
  } catch (const std::exception& e) {
    message = FromUTF8(e.what());
    LogWriteHook(u"Show not opened: " + message);
    return nullptr;
  }
}

int32_t CompareShowVersion(const TVekShowLocator& locator) {
  if (locator.MinorVersion < kOldestShowVersion) return -1;
  return locator.MinorVersion > kNewestShowVersion ? 1 : 0;
}

String ShowVersionText(int32_t compare) {
  return compare > 0
             ? LocalizeText(u"MSG:INVALID_PLAYER_VERSION:The \"Brinmoor\" version is out of date. Download new version.")
             : LocalizeText(u"MSG:INVALID_FILE_VERSION:VEK AV Show File version is out of date.");
}

bool ShowHasSlides(TVekShowLocator& locator) {
  TVekSource* source = locator.GetSource();
  return !source || source->SlideCount() > 0;
}

bool IsPackedShowName(StringView fileName) {
  static const std::vector<String> kProjectExtensions{u"vek"};
  return !HasExtensionIn(fileName, kProjectExtensions);
}

TRef<TVekShowLocator> OpenShowUnattended(const String& fileName, String& message) {
  const bool packed = IsPackedShowName(fileName);
  const String name = packed ? ResolveShowFile(fileName) : fileName;
  if (!packed) ProvideFFmpegLibraries(nullptr);
  String reason;
  TRef<TVekShowLocator> locator = OpenShowLocator(name, packed, reason);
  if (!locator) {
    message = !reason.empty() ? reason : packed ? String(u"Can`t Load Show") : String(u"Can`t Load .vek File");
    return nullptr;
  }
  if (packed) {
    if (const int32_t compare = CompareShowVersion(*locator)) {
      message = ShowVersionText(compare);
      return nullptr;
    }
  }
  ProvideFFmpegLibraries(locator.Get());
  if (!ShowHasSlides(*locator)) {
    message = kNoSlidesText;
    return nullptr;
  }
  // The player asks for the password in a box; unanswered, the show is
  // refused.
  if (TIniList::ReadBool(locator->Document.Get(), u"Main", u"opt_usepass", false)) {
    LogWriteHook(u"Show password: no input box to ask with");
    message = u"the show asks for a password";
    return nullptr;
  }
  SetCurrentShowLocator(locator);
  return locator;
}
