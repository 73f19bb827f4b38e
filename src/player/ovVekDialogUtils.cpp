/*
 * Decides whether a password-protected show may play, and sends the current slide picture to the
 * shell's print verb. The password check reads its option, texts and stored value from the "Main"
 * section and reports a refusal as true, which the wrapper turns round. Printing runs folder,
 * bitmap, 24-bit conversion, file, shell in that order, and a failed step logs or returns without
 * throwing further the exceptions caught here.
 */
#include "player/ovVekDialogUtils.h"

#include <cstdint>
#include <exception>

#include "app/ovForms.h"
#include "app/ovTempManager.h"
#include "app/winShellCommands.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/udLog.h"
#include "foundation/udTypes.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovBmpWriter.h"
#include "imaging/ovImage.h"

namespace in_ovVekDialogUtils {

String gPrintFolder;

void Log(StringView text) { GetCurrentLog()->Write(text); }

}  // namespace in_ovVekDialogUtils

const String& BuiltInShowPassword() {
  static const String text = u"Qe7Lw2Vr9Kt4Ny8Bh3Ms6Jd1Fg5Xc0Pz2Ua7Io4Tl9Rn3Gk8Wb6Hy5Cv1";
  return text;
}

String& ShowPasswordDefault() {
  // A copy made on the first call: assigning through the reference changes the default but not the
  // built-in text.
  static String text = BuiltInShowPassword();
  return text;
}

bool CheckShowPassword(TFormServices* owner, TIniFile* document, const TInputBoxFunc& box) {
  // Must come before the call below, which asserts on a null document.
  if (!document) return false;
  return !AskShowPassword(owner, document, box);
}

bool AskShowPassword(TFormServices* owner, TIniFile* document, const TInputBoxFunc& box) {
  using namespace in_ovVekDialogUtils;
  OV_ASSERT(document != nullptr, u"AskShowPassword needs a show document");
  // Tested before the box, so a show without the option plays even where no input box exists.
  if (!TIniList::ReadBool(document, u"Main", u"opt_usepass", false)) return false;

  const String prompt = TIniList::ReadString(document, u"Main", u"opt_lng_password_label", u"Enter password:");
  const String caption = TIniList::ReadString(document, u"Main", u"opt_lng_password_caption", u"Password required");
  const String okCaption = TIniList::ReadString(document, u"Main", u"opt_lng_button_ok", u"OK");
  const String cancelCaption = TIniList::ReadString(document, u"Main", u"opt_lng_button_cancel", u"Cancel");

  String entry;
  if (!box) {
    Log(u"Show password: no input box to ask with");
    return true;
  }
  if (!box(owner, entry, u"", prompt, caption, okCaption, cancelCaption, true)) {
    Log(u"Show password: cancelled");
    return true;
  }

  // The stored password; a value that is not UTF-8 text matches no entry.
  const TIniItem* item = TIniList::FindItem(TIniList::FindSection(document, u"Main"), u"opt_pass");
  bool refused;
  if (!item) {
    refused = entry != ShowPasswordDefault();
  } else {
    const String stored = TIniItem::GetString(item);
    // Empty text from non-empty bytes marks a value that could not be read as text. Without this
    // test an empty entry would equal it and be accepted.
    const bool readable = !stored.empty() || TIniItem::GetBytes(item).IsEmpty();
    refused = !readable || entry != stored;
  }
  // The entry itself is never logged.
  Log(refused ? u"Show password: refused" : u"Show password: accepted");
  return refused;
}

void PrintSlideBitmap(TFormServices* /*owner*/, TImage* picture) {
  using namespace in_ovVekDialogUtils;
  if (!picture) return;
  if (gPrintFolder.empty()) {
    try {
      gPrintFolder = GetUniqueTempName(true);
    } catch (const std::exception& e) {
      Log(u"Print: no temporary folder: " + FromUTF8(e.what()));
      return;
    }
    // The variable stays empty after either failure, so the next print tries again to make the
    // folder.
    if (gPrintFolder.empty()) return;
    // lp may still be reading a file when the program ends: the folder is
    // left for the next start to remove.
    KeepTempFolderAtExit(gPrintFolder);
  }
  // The folder name already ends in a separator. A fresh name for each print keeps a file still
  // being read from being overwritten.
  const String name = gPrintFolder + GUIDToStr(NewGUID()) + u".bmp";
  TBitmap* bitmap = nullptr;
  try {
    bitmap = GetImageBitmap(picture);
  } catch (const std::exception& e) {
    Log(u"Print: no picture: " + FromUTF8(e.what()));
    return;
  }
  // The print service reads 24-bit BMP files only: 16- and 32-bit pictures
  // go to the file as 24-bit colour. Other widths are refused by the writer.
  TRef<TBitmap> printable(bitmap);
  if (bitmap && bitmap->PixelFormat() &&
      (bitmap->PixelFormat()->BitsPerPixel == 16 || bitmap->PixelFormat()->BitsPerPixel == 32)) {
    try {
      printable = bitmap->ConvertTo(pfR8G8B8, BitmapClassOf<TDirectBitmap>());
    } catch (const std::exception&) {
      // A failed conversion leaves null, which the next test reports like a failed write.
      printable = nullptr;
    }
  }
  if (!printable || !SaveBitmapAsBMP(printable.Get(), name)) {
    Log(u"Print: the picture could not be written to " + name);
    return;
  }
  const intptr_t result = ShellPrintFile(name);
  // The shell call signals success by a value above 32: 31 is logged as a failure, 33 is not.
  if (result <= 32)
    Log(u"Print: " + name + u" was not handed to the print service (shell result " +
        IntToStrW(static_cast<int32_t>(result)) + u")");
}

const String& PrintFolder() { return in_ovVekDialogUtils::gPrintFolder; }

// Clears only the remembered name; the folder on disk is not touched here.
void ResetPrintFolder() { in_ovVekDialogUtils::gPrintFolder.clear(); }
