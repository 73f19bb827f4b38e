// The show's own dialogs: slides described in "dialog_" sections of the
// show document that the player shows over the running show on request (a
// help page or a named custom dialog). The slide producer builds them with
// its host and frame size; the overlay fades and releases them.
#pragma once

#include <cstdint>

#include "foundation/ovFloatTypes.h"
#include "foundation/ovIni.h"
#include "foundation/ovString.h"
#include "imaging/ovBitmap.h"
#include "show/ovVekSlide.h"

class TVekDialog : public TVekSlide {
 public:
  String DialogName;   // the name the dialog was asked for
  float Opacity = 0;   // of the whole dialog; the overlay changes it
  bool DialogPause = true;  // the show pauses while the dialog is open
  // The producer the dialog refers to (with its host) without owning it,
  // kept while the overlay holds the dialog.
  TRef<TRefObject> Maker;

  using TVekSlide::TVekSlide;

  // Each child object drawn as a tree of its own into the drawer's current
  // view, then the dialog's own draw state refreshed without its children;
  // the dialog's own background and opacity are not drawn.
  bool Draw(T3DDrawer* drawer) override;
  double GetSlideOpacity() override { return Opacity; }
  void Dispose() override;
};

// The section of the dialog asked for by name, or nil. "help" (exactly) is
// the first of the sections "dialog_1_", "dialog_2_", ... (while they exist)
// whose "help" is true; any other name listed as "custom_dialog" + i of
// "Main" (case-insensitive, the smallest such i within
// "opt_customdialogscount") is "dialog_" + i + "_", an unlisted name
// "dialog_" + name.
TIniList* FindDialogSection(TIniFile* document, const String& name);

// The dialog of that name over host, at the slide frame frameSize of a
// view scaled by scalePercent; nil when the document has no such dialog.
TRef<TVekDialog> MakeDialog(TIniFile* document, TVekSlideHost* host, TRefObject* producer, const String& name,
                            TSize frameSize, TFloatPoint scalePercent);
