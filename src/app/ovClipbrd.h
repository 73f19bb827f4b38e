// The platform-neutral clipboard: Unicode text and pictures in and out, and
// event 1 whenever the content changes, by this program or another one.
//
// Changes are found by the system's sequence number: at once when the
// system reports a change, and on the first 100 ms tick after this program
// wrote to the clipboard.
#pragma once

#include <cstdint>

#include "app/ovEvents.h"
#include "app/ovTimer2.h"
#include "foundation/ovString.h"

// Event code: the clipboard content changed (data nil).
inline constexpr int32_t kClipboardChanged = 1;

// Pictures are images of the imaging library, which sits above this one:
// here they are plain reference-counted objects, sized and converted by
// TClipboardPictures.
class TClipbrd : public TEvents {
 public:
  TClipbrd();
  void Dispose() override;

  virtual String GetText() = 0;
  virtual int32_t SequenceNumber() = 0;
  // True when the clipboard text begins with text (exactly, or by Unicode
  // case folding).
  virtual bool TextEquals(StringView text, bool ignoreCase) = 0;
  // A new image of the clipboard's picture, or nil.
  virtual TRef<TRefObject> GetImage() = 0;

  // Writes, then asks for a check on the next tick.
  void SetText(StringView text);
  // False for a nil or empty image; otherwise whether the sequence number
  // changed during the write.
  bool SetImage(TRefObject* image);

  // Compares the sequence number with the last one seen; on a change keeps
  // it and announces it (at once, or on the next tick with DeferredEvents).
  bool CheckChange();

  bool DeferredEvents = false;
  bool AccessDenied = false;

  // For tests: the poll timer's tick.
  void Tick() { TimerTick(nullptr); }
  bool PollTimerRunning() const { return pollTimer_.Enabled(); }

 protected:
  virtual void DoSetText(StringView text) = 0;
  virtual void DoSetImage(TRefObject* image) = 0;
  // Must be called by the most derived constructor, when SequenceNumber
  // works: the first check after creation always reports a change.
  void InitSequence();

 private:
  void TimerTick(TRefObject* sender);
  void RequestCheck();

  TTimerRec pollTimer_;
  bool changePending_ = false;
  bool checkRequested_ = false;
  int32_t lastSequence_ = 0;
};

// Image services the imaging library supplies at start-up.
class TClipboardPictures {
 public:
  virtual ~TClipboardPictures() = default;
  // The level-0 size of an image; false when it has none.
  virtual bool ImageSize(TRefObject* image, int32_t& width, int32_t& height) = 0;
  // The image's level-0 bitmap as a device-independent bitmap: info is the
  // header with its colour table or masks, bits the pixel rows; name is the
  // image's name. False when the image has no bitmap.
  virtual bool ImageToDib(TRefObject* image, std::vector<uint8_t>& info, std::vector<uint8_t>& bits,
                          String& name) = 0;
  // An image from a device-independent bitmap whose header and colour table
  // (info) and pixel data (bits, run-length data for compressions 1 and 2)
  // have been checked against the clipboard block, and its size against the
  // bitmap limits (for run-length data, PastedRunLengthCanvasAllowed); nil
  // when it cannot be made or is empty.
  virtual TRef<TRefObject> ImageFromDib(const std::vector<uint8_t>& info, const std::vector<uint8_t>& bits) = 0;
};

// Nil until the imaging library installs itself.
extern TClipboardPictures* ClipboardPictures;

// The clipboard in use, nil when none.
extern TClipbrd* Clipboard;
