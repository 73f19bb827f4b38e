// The Win32 clipboard: Unicode text (CF_UNICODETEXT) and pictures as
// device-independent bitmaps (CF_DIB). One instance is made at start-up as
// Clipboard.
#pragma once

#include "app/ovClipbrd.h"
#include "app/winApplication.h"
#include "platform/win32/winClipboard.h"

class TClipboard : public TClipbrd {
 public:
  TClipboard();
  void Dispose() override;

  String GetText() override;
  int32_t SequenceNumber() override;
  bool TextEquals(StringView text, bool ignoreCase) override;
  TRef<TRefObject> GetImage() override;

  // Opens are counted; only the outermost pair touches the system
  // clipboard. A failed open answers false (AccessDenied on denial).
  virtual bool Open();
  virtual void Close();
  virtual void Clear();

  int32_t OpenCount() const { return openCount_; }
  const String& LastImageName() const { return lastImageName_; }

 protected:
  void DoSetText(StringView text) override;
  void DoSetImage(TRefObject* image) override;

 private:
  int32_t openCount_ = 0;
  win32::HWND window_ = 0;
  bool emptied_ = false;
  String lastImageName_;
  TRef<TClipbrdNotifier> notifier_;
};

// Bytes of a DIB's header with its colour table or masks: 40 + 4 x 2^bits
// up to 8 bits, 52 for 16 and 32 bits with BI_BITFIELDS, else 40.
uint32_t DibHeaderSize(uint16_t bitCount, uint32_t compression);
