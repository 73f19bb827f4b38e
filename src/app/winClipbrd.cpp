#include "app/winClipbrd.h"

#include <cstring>

#include "foundation/ovBitmapLimits.h"
#include "foundation/ovCaseFolding.h"
#include "platform/win32/winErrors.h"

using namespace win32;

namespace {

constexpr uint32_t kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;

uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
int32_t ReadI32(const uint8_t* p) { return static_cast<int32_t>(ReadU32(p)); }
uint16_t ReadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The clipboard text of an open clipboard, up to its terminating 0 and never
// past the block.
String BlockText(HGLOBAL block) {
  String text;
  const size_t units = GlobalSize(block) / 2;
  const auto* p = static_cast<const char16_t*>(GlobalLock(block));
  if (p == nullptr) return text;
  size_t n = 0;
  while (n < units && p[n] != 0) ++n;
  text.assign(p, n);
  GlobalUnlock(block);
  return text;
}

}  // namespace

uint32_t DibHeaderSize(uint16_t bitCount, uint32_t compression) {
  if (bitCount <= 8) return 40 + 4 * (1u << bitCount);
  if ((bitCount == 16 || bitCount == 32) && compression == kBiBitfields) return 52;
  return 40;
}

TClipboard::TClipboard() {
  InitSequence();
  notifier_ = MakeRef<TClipbrdNotifier>();
  notifier_->OnChange = [this](TRefObject*) { CheckChange(); };
}

void TClipboard::Dispose() {
  if (notifier_) {
    notifier_->OnChange = nullptr;
    notifier_.Reset();
  }
  if (Clipboard == this) Clipboard = nullptr;
  TClipbrd::Dispose();
}

bool TClipboard::Open() {
  AccessDenied = false;
  if (openCount_ == 0) {
    const HWND window = CustomWinApplication ? CustomWinApplication->Handle() : 0;
    if (!OpenClipboard(window)) {
      if (GetLastError() == ERROR_ACCESS_DENIED) AccessDenied = true;
      return false;
    }
    window_ = window;
    emptied_ = false;
  }
  ++openCount_;
  return true;
}

void TClipboard::Close() {
  if (openCount_ <= 0) return;
  if (--openCount_ == 0) {
    CloseClipboard();
    window_ = 0;
  }
}

void TClipboard::Clear() {
  if (!Open()) return;
  EmptyClipboard();
  emptied_ = true;
  Close();
}

int32_t TClipboard::SequenceNumber() { return static_cast<int32_t>(GetClipboardSequenceNumber()); }

String TClipboard::GetText() {
  if (!Open()) return String();
  String text;
  if (HGLOBAL block = GetClipboardData(CF_UNICODETEXT)) text = BlockText(block);
  Close();
  return text;
}

void TClipboard::DoSetText(StringView text) {
  if (!Open()) return;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, 2 * text.size() + 2);
  if (auto* p = static_cast<char16_t*>(block ? GlobalLock(block) : nullptr)) {
    std::memcpy(p, text.data(), 2 * text.size());
    p[text.size()] = 0;
    Clear();
    SetClipboardData(CF_UNICODETEXT, block);
    GlobalUnlock(block);
  } else if (block) {
    GlobalFree(block);
  }
  Close();
}

bool TClipboard::TextEquals(StringView text, bool ignoreCase) {
  if (!Open()) return false;
  bool equal = false;
  if (HGLOBAL block = GetClipboardData(CF_UNICODETEXT)) {
    const String clip = BlockText(block);
    // A clipboard text that merely begins with text matches; a shorter one
    // (its terminating 0 inside the range) does not.
    if (clip.size() >= text.size()) {
      const StringView head(clip.data(), text.size());
      equal = ignoreCase ? SameTextFolded(head, text) : head == text;
    }
  }
  Close();
  return equal;
}

void TClipboard::DoSetImage(TRefObject* image) {
  std::vector<uint8_t> info, bits;
  String name;
  if (ClipboardPictures == nullptr || !ClipboardPictures->ImageToDib(image, info, bits, name)) return;
  if (info.size() < 40 || ReadI32(&info[4]) <= 0 || ReadI32(&info[8]) == 0) return;
  if (!Open()) return;
  if (!emptied_) Clear();
  const uint32_t headerSize = DibHeaderSize(ReadU16(&info[14]), ReadU32(&info[16]));
  info.resize(headerSize, 0);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, headerSize + bits.size());
  if (auto* p = static_cast<uint8_t*>(block ? GlobalLock(block) : nullptr)) {
    std::memcpy(p, info.data(), headerSize);
    if (!bits.empty()) std::memcpy(p + headerSize, bits.data(), bits.size());
    SetClipboardData(CF_DIB, block);
    GlobalUnlock(block);
    lastImageName_ = name;
  } else if (block) {
    GlobalFree(block);
  }
  Close();
}

TRef<TRefObject> TClipboard::GetImage() {
  if (ClipboardPictures == nullptr || !Open()) return nullptr;
  std::vector<uint8_t> info, bits;
  bool ok = false;
  if (HGLOBAL block = GetClipboardData(CF_DIB)) {
    const size_t size = GlobalSize(block);
    if (const auto* p = static_cast<const uint8_t*>(GlobalLock(block))) {
      // Every size the header states is checked against the block: another
      // program's header may lie.
      if (size >= 40 && ReadU32(p) >= 40) {
        const int32_t width = ReadI32(p + 4), height = ReadI32(p + 8);
        const uint16_t bitCount = ReadU16(p + 14);
        const uint32_t compression = ReadU32(p + 16);
        const uint32_t imageSize = ReadU32(p + 20);
        const uint32_t headerSize = DibHeaderSize(bitCount, compression);
        const int64_t absHeight = height < 0 ? -int64_t{height} : height;
        // Both sides within the bitmap limits first: the products below
        // then stay far inside 64 bits.
        if (headerSize <= size && BitmapSizeAllowed(width, absHeight) && bitCount >= 1 && bitCount <= 32) {
          info.assign(p, p + headerSize);
          const int64_t pitch = ((int64_t{width} * bitCount + 31) / 32) * 4;
          int64_t want = imageSize != 0 ? int64_t{imageSize} : pitch * absHeight;
          if (compression != kBiRle8 && compression != kBiRle4 && imageSize != 0 && imageSize < pitch * absHeight)
            want = pitch * absHeight;
          const int64_t available = static_cast<int64_t>(size - headerSize);
          if (compression == kBiRle8 || compression == kBiRle4) {
            // The codes present must be many enough for the canvas the
            // header asks for.
            const int64_t codes = std::min(want, available);
            if (PastedRunLengthCanvasAllowed(width, absHeight, codes)) {
              bits.assign(p + headerSize, p + headerSize + codes);
              ok = true;
            }
          } else if (want <= available) {
            bits.assign(p + headerSize, p + headerSize + want);
            ok = true;
          }
        }
      }
      GlobalUnlock(block);
    }
  }
  Close();
  if (!ok) return nullptr;
  return ClipboardPictures->ImageFromDib(info, bits);
}

namespace {

struct TWinClipbrdModule {
  TWinClipbrdModule() {
    instance = MakeRef<TClipboard>();
    Clipboard = instance.Get();
  }
  ~TWinClipbrdModule() {
    if (Clipboard == instance.Get()) Clipboard = nullptr;
    instance.Reset();
  }
  TRef<TClipboard> instance;
};

TWinClipbrdModule gModule;

}  // namespace
