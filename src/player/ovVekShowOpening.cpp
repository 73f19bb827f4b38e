/*
 * Opens a show file, packed or project, and makes it the current show once its checks pass.
 * OpenPlayerShow runs the sequence: it gets a locator from OpenShowLocator, tests version, slides,
 * password and the caller's veto, then installs the show and fills in the result. Boxes and
 * dialogs go through the caller's callbacks, so OpenShowUnattended can run the same sequence with
 * nobody there and turn a refusal into text.
 */
#include "player/ovVekShowOpening.h"

#include <exception>
#include <vector>

#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/ovLocal.h"
#include "foundation/udFileUtils.h"
#include "foundation/udLog.h"
#include "media/FFMpegDll2.h"
#include "media/ovVekMusicSource2.h"
#include "player/ovVekDialogUtils.h"
#include "player/ovVekSource2.h"
#include "player/ovVekStartUp.h"

TRef<TVekShowLocator> OpenShowLocator(const String& name, bool packed, String& message) {
  try {
    TRef<TVekShowLocator> locator = packed ? OpenPackedShow(name, message) : OpenProjectShow(name);
    // GetSource builds the source that the locator keeps; the music source is dropped at once. It
    // is made only so that whatever its construction throws lands in the catch below.
    if (locator) MakeRef<TVekMusicSource>(locator->GetSource());
    return locator;
  } catch (const std::exception& e) {
    // Replaces whatever text OpenPackedShow had already put in message.
    message = FromUTF8(e.what());
    LogWriteHook(u"Show not opened: " + message);
    return nullptr;
  }
}

// Both limits are inclusive: 32 gives -1, 33 and 34 give 0, 35 gives 1. A locator still at its
// initial MinorVersion of -1 counts as older.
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

// Locator is set only at the very end, so each early return is a refusal the caller recognises by
// a nil Locator.
TShowOpened OpenPlayerShow(const String& path, bool packed, const TShowOpenAnswers& answers) {
  TShowOpened opened;
  TRef<TVekShowLocator> locator;
  if (packed) {
    const String resolved = ResolveShowFile(path);
    locator = OpenShowLocator(resolved, true, opened.Reason);
    if (!locator) {
      bool cancelled = false;
      bool ok = false;
      if (answers.Browse) {
        // A missing file outranks the opener's message; the general text is used only when the
        // file exists and no reason was given.
        const String why = !FileExists(resolved)   ? String(u"not found")
                           : opened.Reason.empty() ? String(u"Can`t Load Show")
                                                   : opened.Reason;
        ok = answers.Browse(why, cancelled);
      }
      // After ok the dialog has already opened its chosen show itself, so this result stays nil
      // although a show may be playing.
      if (ok || cancelled) return opened;
      String text = opened.Reason;
      if (text.empty()) text = u"Can`t Load Show";
      text += u"\r\"" + DisplayPath(path) + u"\" or \"" + DisplayPath(resolved) + u"\"";
      if (answers.ErrorBox) answers.ErrorBox(text);
      return opened;
    }
    // Any nonzero result refuses the show. Project documents skip this test.
    if (const int32_t compare = CompareShowVersion(*locator)) {
      opened.Reason = ShowVersionText(compare);
      if (answers.VersionBox) answers.VersionBox(compare);
      return opened;
    }
    ProvideFFmpegLibraries(locator.Get());
  } else {
    ProvideFFmpegLibraries(nullptr);
    locator = OpenShowLocator(BackslashPath(path), false, opened.Reason);
    if (!locator) {
      if (answers.ErrorBox) answers.ErrorBox(u"Can`t Load .vek File\r\"" + DisplayPath(path) + u"\"");
      return opened;
    }
    ProvideFFmpegLibraries(locator.Get());
  }
  OV_ASSERT(locator, u"Slideshow not Assigned");
  // A show without slides would play black and never end: refused as a
  // show that cannot be loaded.
  if (!ShowHasSlides(*locator)) {
    LogWriteHook(u"Show not opened: " + String(kNoSlidesText));
    opened.Reason = kNoSlidesText;
    if (answers.ErrorBox)
      answers.ErrorBox((packed ? String(kNoSlidesText) + u"\r\"" : String(u"Can`t Load .vek File\r\"")) +
                       DisplayPath(path) + u"\"");
    return opened;
  }
  TIniFile* document = locator->Document.Get();
  // Reason stays empty here, as it does for a MayPlay refusal.
  if (!CheckShowPassword(answers.Owner, document, answers.PasswordBox)) return opened;
  // Checked before the show is installed, so that a refused open leaves the
  // previous show current.
  if (answers.MayPlay && !answers.MayPlay(*locator)) return opened;
  try {
    // Passes a copy of the reference, because locator is still needed for the result.
    SetCurrentShowLocator(locator);
  } catch (const std::exception&) {
    // The previous show's release failing leaves the new one current.
  }
  opened.FileName = path;
  const String exe = TIniList::ReadString(document, u"Main", u"opt_exefn", u"");
  // A packed show's own opt_exefn is ignored; only a project takes the program's name.
  if (!exe.empty() && !packed) {
    opened.FileName = exe;
    ExeFN() = exe;
    ProjectPath() = path;
  }
  opened.Locator = std::move(locator);
  return opened;
}

TRef<TVekShowLocator> OpenShowUnattended(const String& fileName, String& message) {
  // What the boxes would have said.
  String said;
  TShowOpenAnswers answers;
  answers.ErrorBox = [&said](const String& text) { said = text; };
  answers.PasswordBox = [&said](TFormServices*, String&, StringView, StringView, StringView, StringView, StringView,
                                bool) {
    said = u"the show asks for a password";
    return false;
  };
  TShowOpened opened = OpenPlayerShow(fileName, IsPackedShowName(fileName), answers);
  // Reason wins over the box text. A refused password leaves Reason empty, so the text saved by
  // the password callback is used. On success message is left untouched.
  if (!opened.Locator) message = !opened.Reason.empty() ? opened.Reason : said;
  return std::move(opened.Locator);
}
