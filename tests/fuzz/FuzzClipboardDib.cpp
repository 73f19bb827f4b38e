// A CF_DIB block put on the clipboard by "another program": the clipboard
// reads its header and checks every size it states against the block; what
// it hands on is made into a picture by the BMP reader (as a file header in
// front of header and rows), since nothing else turns a DIB into an image.
#include <cstring>
#include <vector>

#include "app/winClipbrd.h"
#include "foundation/ovException.h"
#include "fuzz/FuzzCommon.h"
#include "imaging/ovImage.h"

namespace {

class TDibPictures : public TClipboardPictures {
 public:
  bool ImageSize(TRefObject*, int32_t&, int32_t&) override { return false; }
  bool ImageToDib(TRefObject*, std::vector<uint8_t>&, std::vector<uint8_t>&, String&) override { return false; }
  TRef<TRefObject> ImageFromDib(const std::vector<uint8_t>& info, const std::vector<uint8_t>& bits) override {
    std::string file(14, '\0');
    const uint32_t offset = static_cast<uint32_t>(14 + info.size());
    const uint32_t total = static_cast<uint32_t>(offset + bits.size());
    file[0] = 'B';
    file[1] = 'M';
    std::memcpy(&file[2], &total, 4);
    std::memcpy(&file[10], &offset, 4);
    file.append(reinterpret_cast<const char*>(info.data()), info.size());
    file.append(reinterpret_cast<const char*>(bits.data()), bits.size());
    TRef<TImage> image = LoadImageFromBytes(file, u"clipboard.dib");
    if (image) image->Store()->GetBitmap(0);
    return TRef<TRefObject>(image.Get());
  }
};

void PutDib(const uint8_t* data, size_t size) {
  using namespace win32;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (size > 0) std::memcpy(GlobalLock(block), data, size);
  GlobalUnlock(block);
  if (!OpenClipboard(0)) return;
  EmptyClipboard();
  SetClipboardData(CF_DIB, block);
  CloseClipboard();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SetUpOnce();
  static TDibPictures pictures;
  static TRef<TClipboard> clipboard = MakeRef<TClipboard>();
  ClipboardPictures = &pictures;
  PutDib(data, size);
  try {
    TRef<TRefObject> image = clipboard->GetImage();
    (void)image;
  } catch (const Exception&) {
  }
  return 0;
}
