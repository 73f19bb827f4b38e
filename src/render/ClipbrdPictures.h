// Pictures for the clipboard: the imaging library's side of the clipboard's
// picture services (in this library, which links both). A picture goes out
// as its full-size bitmap in a DIB (24 bits, or 32 with its alpha); a DIB
// read back becomes a picture, colour table and run-length data included.
#pragma once

#include "app/ovClipbrd.h"

class TImagingClipboardPictures : public TClipboardPictures {
 public:
  bool ImageSize(TRefObject* image, int32_t& width, int32_t& height) override;
  bool ImageToDib(TRefObject* image, std::vector<uint8_t>& info, std::vector<uint8_t>& bits, String& name) override;
  TRef<TRefObject> ImageFromDib(const std::vector<uint8_t>& info, const std::vector<uint8_t>& bits) override;
};

// Makes the one provider the clipboard's (done at start-up).
void InstallClipboardPictures();
