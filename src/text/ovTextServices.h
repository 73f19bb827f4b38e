// The process-wide font service: default font, metrics, underline, text
// widths with overhangs, and text drawn into a bitmap. The platform's
// implementation installs itself in FontUtils at start-up. Also the base of
// the font enumeration worker.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovFontParams.h"
#include "foundation/ovMonitors.h"
#include "foundation/ovString.h"
#include "foundation/ovStrings.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovImage.h"
#include "text/ovTextElement.h"

// One installed font as an enumeration reports it.
class TFontInfo : public TRefObject {
 public:
  String Name;
  String Name2;             // stays empty
  bool IsOutline = false;   // an outline font
  bool FixedPitch = false;  // the low pitch bit
};

// The base of the font enumeration worker: an active monitor whose worker
// publishes the installed families in FontNames.
class TFontThread : public TActiveMonitor {
 public:
  // Clears and releases FontNames, then the monitor's clean-up.
  void Dispose() override;
  // Under the monitor's lock: makes FontNames or clears it, then copies the
  // texts and objects of list into it. Objects are TFontInfo (or nil);
  // FontNames holds a reference of its own to each.
  void SetFontNames(TStringList& list);
  // Requests the stop, then waits until the worker has left.
  virtual void Shutdown();

  // The installed family names, nil until published. Read and written only
  // under the monitor's lock (Lock / Unlock).
  TRef<TStringList> FontNames;

 private:
  // Releases the objects' references and empties the list.
  void ClearFontNames();
};

// Start and Count address characters of Text: Start is 0-based.
class TFontUtils : public TRefObject {
 public:
  // "Arial", 9 points, no style, black on white, transparent.
  virtual void GetDefaultFont(TFontParams& font);
  virtual void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) = 0;
  virtual void GetUnderline(const TFontParams& font, int32_t& position, int32_t& size) = 0;
  // GetTextExtent without the overhangs.
  virtual int32_t GetTextWidth(const TFontParams& font, StringView text, int32_t start, int32_t count);
  // Width including the overhangs of the first and last characters.
  virtual int32_t GetTextExtent(const TFontParams& font, StringView text, int32_t start, int32_t count,
                                int32_t& leftOverhang, int32_t& rightOverhang) = 0;
  // The text drawn into a new image (nil for an empty range); offset is
  // where the image's top-left lies relative to the text origin.
  virtual TRef<TImage> RenderText(const TFontParams& font, StringView text, int32_t start, int32_t count,
                                   TPoint& offset) = 0;
};

// The service; nil until a platform module installs one.
extern TRef<TFontUtils> FontUtils;
