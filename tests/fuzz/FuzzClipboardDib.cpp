// A CF_DIB block put on the clipboard by "another program": the clipboard
// reads its header and checks every size it states against the block; what
// it hands on is made into a picture by the program's own clipboard
// pictures (colour table, run-length data).
#include <cstring>
#include <vector>

#include "app/winClipbrd.h"
#include "foundation/ovException.h"
#include "fuzz/FuzzCommon.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/ovImage.h"
#include "render/ClipbrdPictures.h"

namespace {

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
  static TRef<TClipboard> clipboard = MakeRef<TClipboard>();
  InstallClipboardPictures();
  PutDib(data, size);
  try {
    TRef<TRefObject> object = clipboard->GetImage();
    if (auto* image = dynamic_cast<TImage*>(object.Get())) image->Store()->GetBitmap(0, pfA8R8G8B8);
  } catch (const Exception&) {
  }
  return 0;
}
