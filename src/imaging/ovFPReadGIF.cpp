#include "imaging/ovFPReadGIF.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/ovException.h"
#include "foundation/udLog.h"
#include "imaging/ovPixelFormat.h"

namespace {

constexpr int32_t kEndOfData = -1;
constexpr int32_t kMaxCode = 4095;
constexpr int32_t kSkipBufferSize = 4096;

void ReadExactly(TStream* stream, void* buffer, int32_t count) {
  if (count > 0 && stream->Read(buffer, count) != count) throw EStreamReadError();
}

// Moves past count bytes; the file ending first is a read error, as a read
// of them would be.
void SkipBytes(TStream* stream, int32_t count) {
  const int64_t target = stream->GetPosition() + count;
  if (target > stream->GetSize()) {
    stream->SetPosition(stream->GetSize());
    throw EStreamReadError();
  }
  stream->SetPosition(target);
}

// Size bytes and their data until a size of 0.
void SkipSubBlocks(TStream* stream) {
  for (uint8_t size = stream->ReadByte(); size != 0; size = stream->ReadByte()) SkipBytes(stream, size);
}

void Log(const char16_t* text) { GetCurrentLog()->Write(text); }

uint8_t Percent(TStream* stream) {
  const int64_t size = stream->GetSize();
  if (size <= 0) return 0;
  const int64_t p = std::clamp<int64_t>(stream->GetPosition() * 100 / size, 0, 100);
  return static_cast<uint8_t>(p);
}

// The most pixels that LZW data of that many bytes can give. The j-th code
// after a clear stands for at most j + 1 pixels and, the table holding
// j + 2 or more entries by then, takes at least log2(j + 2) bits; a string
// is never longer than the 4096 entries of a full table, whose codes take
// 12 bits. So no code gives more than 4096 / 12 pixels per bit of its own.
int64_t MaxPixelsOfData(int64_t bytes) {
  const int64_t bits = std::max<int64_t>(bytes, 0) * 8;
  if (bits >= (int64_t{1} << 40)) return INT64_MAX;
  return bits * (kMaxCode + 1) / 12 + kMaxCode + 1;
}

// Bytes of image data in the sub-blocks that begin after the minimum code
// size at the position (up to the terminator or the end of the file); the
// position is kept.
int64_t ImageDataBytes(TStream* stream) {
  const int64_t start = stream->GetPosition();
  const int64_t size = stream->GetSize();
  int64_t pos = start + 1;
  int64_t total = 0;
  uint8_t n = 0;
  while (pos < size) {
    stream->SetPosition(pos);
    if (stream->Read(&n, 1) != 1 || n == 0) break;
    const int64_t take = std::min<int64_t>(n, size - pos - 1);
    total += take;
    pos += 1 + n;
  }
  stream->SetPosition(start);
  return total;
}

// The variable-length LZW decoder of one frame. Codes are read least
// significant bit first across the data sub-blocks. The tables live here,
// not in the reader, for the time of one frame.
class TLzwDecoder {
 public:
  TLzwDecoder(TStream* stream, TFPReaderGif& reader) : stream_(stream), reader_(reader) {}

  // Reads the minimum code size; false when no byte is left.
  bool Begin();
  // Fills the next count indices into out, going on where the last call
  // stopped; false when the data ends, is damaged or ends its image early.
  bool Decode(uint8_t* out, size_t count);
  // After the image's last index: moves past the rest of its data (normally
  // the end code), so that the next block read is the next introducer.
  void End() { SkipRest(); }

 private:
  void Reset() {
    codeSize_ = minCodeSize_ + 1;
    codeLimit_ = 2 * clear_;
    nextFree_ = clear_ + 2;
  }
  // The next code of codeSize_ bits, or -1 when the data ran out.
  int32_t NextCode();
  // Loads the next sub-block; false when there is none.
  bool ReadSubBlock();
  // Moves past the rest of the image data after the end code.
  void SkipRest();
  bool NoData() {
    reader_.Progress(1, Percent(stream_), false, TRect{0, 0, 0, 0}, String(), progressContinue_);
    return false;
  }

  TStream* stream_;
  TFPReaderGif& reader_;
  int32_t minCodeSize_ = 0;
  int32_t clear_ = 0;
  int32_t end_ = 0;
  int32_t codeSize_ = 0;
  int32_t codeLimit_ = 0;
  int32_t nextFree_ = 0;
  uint32_t bits_ = 0;
  int32_t bitCount_ = 0;
  int32_t blockPos_ = 0;
  int32_t blockLength_ = 0;
  bool noMoreData_ = false;
  bool terminatorSeen_ = false;
  bool progressContinue_ = true;
  // Between calls of Decode: the last code and the first character of its
  // string, whether a clear code came last, and the characters of the last
  // string not yet given out (stack_[pending_ - 1] first).
  int32_t oldCode_ = 0;
  uint8_t firstChar_ = 0;
  bool afterClear_ = true;
  size_t pending_ = 0;
  std::array<uint8_t, 256> block_{};
  std::array<uint16_t, kMaxCode + 1> prefix_{};
  std::array<uint8_t, kMaxCode + 1> suffix_{};
  // A code's string is at most 4096 characters plus the repeated first one.
  std::array<uint8_t, 2 * (kMaxCode + 1) + 1> stack_{};
};

bool TLzwDecoder::ReadSubBlock() {
  if (noMoreData_) {
    if (bitCount_ == 0) Log(u"GIFWarning: DecodeTooFewBits! ");
    return false;
  }
  uint8_t size = 0;
  if (stream_->Read(&size, 1) != 1) return false;
  if (size == 0) {
    terminatorSeen_ = true;
    noMoreData_ = true;
    return false;
  }
  int32_t n = size;
  const int64_t rest = stream_->GetRemaining();
  if (n > rest) {
    Log(u"GIFWarning: OutOfData! ");
    n = static_cast<int32_t>(std::max<int64_t>(rest, 0));
  }
  blockLength_ = n > 0 ? stream_->Read(block_.data(), n) : 0;
  blockPos_ = 0;
  return blockLength_ > 0;
}

int32_t TLzwDecoder::NextCode() {
  while (bitCount_ < codeSize_) {
    if (blockPos_ < blockLength_) {
      bits_ |= static_cast<uint32_t>(block_[static_cast<size_t>(blockPos_++)]) << bitCount_;
      bitCount_ += 8;
    } else if (!ReadSubBlock()) {
      return -1;
    }
  }
  const int32_t code = static_cast<int32_t>(bits_ & ((1u << codeSize_) - 1));
  bits_ >>= codeSize_;
  bitCount_ -= codeSize_;
  return code;
}

void TLzwDecoder::SkipRest() {
  if (terminatorSeen_) return;
  terminatorSeen_ = true;
  for (;;) {
    uint8_t size = 0;
    if (stream_->Read(&size, 1) != 1 || size == 0) return;
    if (stream_->GetRemaining() < size) {
      stream_->SetPosition(stream_->GetSize());
      return;
    }
    stream_->SetPosition(stream_->GetPosition() + size);
  }
}

bool TLzwDecoder::Begin() {
  uint8_t m = 0;
  if (stream_->Read(&m, 1) != 1) return false;
  minCodeSize_ = m;
  clear_ = 1 << std::min<int32_t>(m, 30);
  OV_ASSERT(clear_ <= kMaxCode, u"ClearCode too large");
  end_ = clear_ + 1;
  for (int32_t i = 0; i < clear_; ++i) {
    prefix_[static_cast<size_t>(i)] = 0;
    suffix_[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  }
  Reset();
  // The data is read as if it began with a clear code.
  afterClear_ = true;
  pending_ = 0;
  return true;
}

bool TLzwDecoder::Decode(uint8_t* out, size_t count) {
  size_t pos = 0;
  while (pending_ > 0 && pos < count) out[pos++] = stack_[--pending_];
  while (pos < count) {
    const int32_t code = NextCode();
    if (code < 0) return NoData();
    if (code == clear_) {
      // Entries beyond the literals read as (0, 0) until defined again.
      std::fill(prefix_.begin() + clear_, prefix_.end(), uint16_t{0});
      std::fill(suffix_.begin() + clear_, suffix_.end(), uint8_t{0});
      Reset();
      afterClear_ = true;
      continue;
    }
    if (code == end_) {
      SkipRest();
      return false;
    }
    if (afterClear_) {
      // The first code after a clear has no predecessor to extend: it must
      // be a literal.
      if (code > clear_) return false;
      afterClear_ = false;
      oldCode_ = code;
      firstChar_ = static_cast<uint8_t>(code);
      out[pos++] = firstChar_;
      continue;
    }
    size_t top = 0;
    int32_t c = code;
    if (code >= nextFree_) {
      // The code being defined (or, in damaged data, one beyond it).
      stack_[top++] = firstChar_;
      c = oldCode_;
    }
    // Valid tables lead every entry back to a literal in fewer than 4096
    // steps; damaged ones can cycle.
    for (int32_t steps = 0; c >= clear_; ++steps) {
      const int32_t p = prefix_[static_cast<size_t>(c)];
      if (p == c) {
        Log(u"GIF Warning: DecodeCircular! ");
        return false;
      }
      if (steps >= kMaxCode) return false;
      stack_[top++] = suffix_[static_cast<size_t>(c)];
      c = p;
    }
    firstChar_ = suffix_[static_cast<size_t>(c)];
    stack_[top++] = firstChar_;
    if (nextFree_ <= kMaxCode) {
      prefix_[static_cast<size_t>(nextFree_)] = static_cast<uint16_t>(oldCode_);
      suffix_[static_cast<size_t>(nextFree_)] = firstChar_;
      ++nextFree_;
      if (nextFree_ >= codeLimit_ && codeLimit_ <= kMaxCode) {
        codeLimit_ *= 2;
        ++codeSize_;
      }
    }
    oldCode_ = code;
    pending_ = top;
    while (pending_ > 0 && pos < count) out[pos++] = stack_[--pending_];
  }
  return true;
}

}  // namespace

// ---- TFPCustomImageReader

void TFPCustomImageReader::Progress(int32_t stage, uint8_t percent, bool redraw, const TRect& rect,
                                    const String& message, bool& continueFlag) {
  if (OnProgress) OnProgress(this, stage, percent, redraw, rect, message, continueFlag);
}

// ---- TFPPalette

void TFPPalette::Clear() {
  Items.clear();
  Count = 0;
}

void TFPPalette::Add(uint32_t color) {
  if (static_cast<size_t>(Count) >= Items.size()) Items.resize(Items.empty() ? 16 : Items.size() * 2);
  Items[static_cast<size_t>(Count)] = color;
  ++Count;
}

void TFPPalette::SetCount(int32_t n) {
  n = std::max(n, 0);
  if (static_cast<size_t>(n) > Items.size()) Items.resize(static_cast<size_t>(n));
  Count = n;
}

// ---- TFPReaderGif

TFPReaderGif::TFPReaderGif() : LocalPalette(MakeRef<TFPPalette>()), GlobalPalette(MakeRef<TFPPalette>()) {
  CurrentPalette = GlobalPalette.Get();
}

void TFPReaderGif::Dispose() {
  CurrentPalette = nullptr;
  savedPalette_ = nullptr;
  LocalPalette.Reset();
  GlobalPalette.Reset();
  TFPCustomImageReader::Dispose();
}

bool TFPReaderGif::InternalCheck(TStream* stream) {
  const int64_t start = stream->GetPosition();
  std::array<char, 13> head{};
  const int32_t n = stream->Read(head.data(), 13);
  stream->SetPosition(start);
  if (n < 6) return false;
  return std::memcmp(head.data(), "GIF87a", 6) == 0 || std::memcmp(head.data(), "GIF89a", 6) == 0;
}

void TFPReaderGif::ReadApplicationExtension(TStream* stream) {
  uint8_t size = stream->ReadByte();
  while (size != 0) {
    if (size != 11) {
      SkipBytes(stream, size);
      size = stream->ReadByte();
      continue;
    }
    std::array<char, 11> id{};
    ReadExactly(stream, id.data(), 11);
    size = stream->ReadByte();
    if (std::memcmp(id.data(), "NETSCAPE2.0", 11) != 0) continue;
    HasLoopExtension = true;
    if (size == 3) {
      if (stream->ReadByte() == 1) {
        Animated = true;
        const uint16_t loops = stream->ReadWord();
        LoopCount = loops == 65535 ? 0 : loops;
      } else {
        stream->ReadWord();
      }
      size = stream->ReadByte();
    }
  }
}

void TFPReaderGif::ReadExtension(TStream* stream, uint8_t label) {
  switch (label) {
    case 0x01: {  // plain text: its header block, then its text
      const uint8_t size = stream->ReadByte();
      SkipBytes(stream, size);
      SkipSubBlocks(stream);
      break;
    }
    case 0xF9: {
      std::array<uint8_t, 6> b{};
      ReadExactly(stream, b.data(), 6);
      GraphicControl.BlockSize = b[0];
      GraphicControl.Packed = b[1];
      GraphicControl.DelayTime = static_cast<uint16_t>(b[2] | (b[3] << 8));
      GraphicControl.TransparentColor = b[4];
      GraphicControl.Terminator = b[5];
      GraphicControlSeen = true;
      break;
    }
    case 0xFF:
      ReadApplicationExtension(stream);
      break;
    default:  // comments and anything unknown
      SkipSubBlocks(stream);
      break;
  }
}

int32_t TFPReaderGif::ReadBlock(TStream* stream) {
  uint8_t b = 0;
  do {
    if (stream->Read(&b, 1) != 1) return kEndOfData;
  } while (b == 0);
  if (b != '!') return b;
  ReadExtension(stream, stream->ReadByte());
  return '!';
}

void TFPReaderGif::ReadPalette(TStream* stream, TFPPalette& palette, int32_t count) {
  std::array<uint8_t, 3 * 256> rgb{};
  ReadExactly(stream, rgb.data(), 3 * count);
  palette.SetCount(0);
  for (int32_t i = 0; i < count; ++i) {
    const size_t k = 3 * static_cast<size_t>(i);
    palette.Add(0xFF000000u | (uint32_t{rgb[k]} << 16) | (uint32_t{rgb[k + 1]} << 8) | rgb[k + 2]);
  }
  // Indices beyond the table read as transparent black.
  if (palette.Items.size() < 256) palette.Items.resize(256);
  std::fill(palette.Items.begin() + count, palette.Items.end(), 0u);
}

void TFPReaderGif::ReadDescriptorAndPalette(TStream* stream) {
  std::array<uint8_t, 9> d{};
  ReadExactly(stream, d.data(), 9);
  Descriptor.Left = static_cast<uint16_t>(d[0] | (d[1] << 8));
  Descriptor.Top = static_cast<uint16_t>(d[2] | (d[3] << 8));
  Descriptor.Width = static_cast<uint16_t>(d[4] | (d[5] << 8));
  Descriptor.Height = static_cast<uint16_t>(d[6] | (d[7] << 8));
  Descriptor.Packed = d[8];
  if (Descriptor.Packed & 0x80) {
    ReadPalette(stream, *LocalPalette, 2 << (Descriptor.Packed & 7));
    CurrentPalette = LocalPalette.Get();
  } else {
    CurrentPalette = GlobalPalette.Get();
  }
}

void TFPReaderGif::RestoreSavedColor() {
  if (savedPalette_ && savedIndex_ < savedPalette_->Count) savedPalette_->Items[savedIndex_] = SavedColor;
  savedPalette_ = nullptr;
}

void TFPReaderGif::SetFrameTransparency() {
  // Without a graphic control extension the frame is transparent at the
  // background colour index, unless that index is 0.
  Transparent = Header.BackgroundColor != 0;
  TransparentIndex = Header.BackgroundColor;
  if (GraphicControlSeen) {
    Transparent = (GraphicControl.Packed & 1) != 0;
    if (Transparent) TransparentIndex = GraphicControl.TransparentColor;
  }
}

bool TFPReaderGif::SetupFrame(int64_t dataBytes) {
  const bool known = std::memcmp(Header.Signature.data(), "GIF", 3) == 0 &&
                     (std::memcmp(Header.Version.data(), "87a", 3) == 0 ||
                      std::memcmp(Header.Version.data(), "89a", 3) == 0);
  OV_ASSERT(known, u"Unknown/Unsupported GIF image type");
  FrameWidth = Descriptor.Width;
  FrameHeight = Descriptor.Height;
  Interlaced = (Descriptor.Packed & 0x40) != 0;
  SetFrameTransparency();
  if (FrameWidth == 0 || FrameHeight == 0) return false;
  CheckBitmapSize(FrameWidth, FrameHeight);
  if (int64_t{FrameWidth} * FrameHeight > MaxPixelsOfData(dataBytes)) {
    // The data left cannot hold the frame: nothing is allocated for it.
    Log(u"GIFWarning: OutOfData! ");
    return false;
  }
  if (Transparent && static_cast<size_t>(TransparentIndex) < CurrentPalette->Items.size()) {
    uint32_t& entry = CurrentPalette->Items[TransparentIndex];
    SavedColor = entry;
    entry &= 0x00FFFFFFu;
    savedPalette_ = CurrentPalette;
    savedIndex_ = TransparentIndex;
  } else {
    SavedColor = 0;
  }
  return true;
}

bool TFPReaderGif::DecodeFrameInto(TStream* stream, TDirectBitmap* part, int32_t x0, int32_t y0) {
  OV_ASSERT(!part || (x0 >= 0 && y0 >= 0 && x0 + part->Width() <= FrameWidth &&
                      y0 + part->Height() <= FrameHeight && part->BytesPerPixel() == 4),
            u"TFPReaderGif.DecodeFrameInto - bitmap does not fit the frame");
  std::array<TFColorA, 256> colors{};
  const std::vector<uint32_t>& items = CurrentPalette->Items;
  for (size_t i = 0; i < colors.size() && i < items.size(); ++i) {
    const uint32_t c = items[i];
    colors[i] = TFColorA{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16),
                         static_cast<uint8_t>(c >> 24)};
  }
  // About 14 KiB of tables and one row of indices, held for this frame only.
  auto decoder = std::make_unique<TLzwDecoder>(stream, *this);
  if (!decoder->Begin()) return false;
  std::vector<uint8_t> row(static_cast<size_t>(FrameWidth));
  const int32_t rows = part ? part->Height() : 0, cols = part ? part->Width() : 0;
  // Rows come in file order: frame row y, kept when it is one of the part's.
  auto readRow = [&](int32_t y) {
    if (!decoder->Decode(row.data(), row.size())) return false;
    if (y >= y0 && y < y0 + rows) {
      const uint8_t* src = row.data() + x0;
      TFColorA* dst = part->Pixels32(y - y0);
      for (int32_t x = 0; x < cols; ++x) dst[x] = colors[src[x]];
    }
    return true;
  };
  if (!Interlaced) {
    for (int32_t y = 0; y < FrameHeight; ++y)
      if (!readRow(y)) return false;
  } else {
    static constexpr int32_t kStart[4] = {0, 4, 2, 1};
    static constexpr int32_t kStep[4] = {8, 8, 4, 2};
    for (int32_t pass = 0; pass < 4; ++pass)
      for (int32_t y = kStart[pass]; y < FrameHeight; y += kStep[pass])
        if (!readRow(y)) return false;
  }
  decoder->End();
  return true;
}

bool TFPReaderGif::DecodeFrameOnScreen(TStream* stream, TRef<TDirectBitmap>& bitmap) {
  const TRect r = FrameRectOnScreen();
  TRef<TDirectBitmap> part;
  if (r.Right > r.Left && r.Bottom > r.Top)
    part = MakeRef<TDirectBitmap>(r.Right - r.Left, r.Bottom - r.Top, pfA8R8G8B8, TDirectBitmap::TUncleared{});
  if (!DecodeFrameInto(stream, part.Get(), r.Left - Descriptor.Left, r.Top - Descriptor.Top)) return false;
  bitmap = std::move(part);
  return true;
}

bool TFPReaderGif::DecodeWholeFrame(TStream* stream, TRef<TDirectBitmap>& bitmap) {
  TRef<TDirectBitmap> frame = MakeRef<TDirectBitmap>(FrameWidth, FrameHeight, pfA8R8G8B8, TDirectBitmap::TUncleared{});
  if (!DecodeFrameInto(stream, frame.Get(), 0, 0)) return false;
  bitmap = std::move(frame);
  return true;
}

void TFPReaderGif::ResetFrameState() {
  RestoreSavedColor();
  GraphicControlSeen = false;
}

void TFPReaderGif::InternalRead(TStream* stream, TRef<TDirectBitmap>& bitmap) {
  bitmap.Reset();
  Animated = false;
  LoopCount = 1;
  HasLoopExtension = false;
  GraphicControlSeen = false;
  savedPalette_ = nullptr;
  LocalPalette->Clear();
  GlobalPalette->Clear();
  CurrentPalette = GlobalPalette.Get();
  FrameRead = false;
  skipBufferLength_ = 0;

  bool go = true;
  Progress(0, 0, false, TRect{0, 0, 0, 0}, String(), go);
  if (!go) return;
  stream->SetPosition(0);
  std::array<uint8_t, 13> h{};
  ReadExactly(stream, h.data(), 13);
  std::memcpy(Header.Signature.data(), h.data(), 3);
  std::memcpy(Header.Version.data(), h.data() + 3, 3);
  Header.ScreenWidth = static_cast<uint16_t>(h[6] | (h[7] << 8));
  Header.ScreenHeight = static_cast<uint16_t>(h[8] | (h[9] << 8));
  Header.Packed = h[10];
  Header.BackgroundColor = h[11];
  Header.AspectRatio = h[12];
  Progress(1, Percent(stream), false, TRect{0, 0, 0, 0}, String(), go);
  if (!go) return;
  if (Header.Packed & 0x80) ReadPalette(stream, *GlobalPalette, 2 << (Header.Packed & 7));

  TRef<TDirectBitmap> frame;
  int64_t afterFrame = -1;
  TGifGraphicControl frameControl;
  bool frameControlSeen = false;
  for (;;) {
    int32_t b = 0;
    try {
      b = ReadBlock(stream);
    } catch (const EStreamReadError&) {
      // A file cut after the first frame still has that frame; the next
      // frame's read meets the same end.
      if (!FrameRead) throw;
      break;
    }
    if (b == kEndOfData) break;
    if (b == ';') {
      stream->SetPosition(stream->GetPosition() - 1);
      break;
    }
    if (b != ',') continue;
    if (FrameRead) {
      Animated = true;
      break;
    }
    ReadDescriptorAndPalette(stream);
    if (!SetupFrame(ImageDataBytes(stream))) return;
    if (!(ClipToScreen ? DecodeFrameOnScreen(stream, frame) : DecodeWholeFrame(stream, frame))) return;
    FrameRead = true;
    afterFrame = stream->GetPosition();
    frameControl = GraphicControl;
    frameControlSeen = GraphicControlSeen;
  }
  if (FrameRead) {
    // The blocks after the first frame were read only to learn whether a
    // second one follows; they belong to that frame and are read again with
    // it, and the fields go back to the first frame.
    stream->SetPosition(afterFrame);
    GraphicControl = frameControl;
    GraphicControlSeen = frameControlSeen;
  }
  bitmap = std::move(frame);
  Progress(2, 100, false, TRect{0, 0, FrameWidth, FrameHeight}, String(), go);
}

bool TFPReaderGif::NextFrameHeader(TStream* stream) {
  ResetFrameState();
  FrameRead = false;
  int32_t b = 0;
  do {
    b = ReadBlock(stream);
  } while (b != ',' && b != ';' && b != kEndOfData);
  if (b != ',') return false;
  ReadDescriptorAndPalette(stream);
  return SetupFrame(ImageDataBytes(stream));
}

bool TFPReaderGif::ReadFrameBitmap(TStream* stream, TRef<TDirectBitmap>& bitmap) {
  bitmap.Reset();
  FrameRead = NextFrameHeader(stream) && DecodeWholeFrame(stream, bitmap);
  return FrameRead;
}

bool TFPReaderGif::ReadFrameOnScreen(TStream* stream, TRef<TDirectBitmap>& bitmap) {
  bitmap.Reset();
  FrameRead = NextFrameHeader(stream) && DecodeFrameOnScreen(stream, bitmap);
  return FrameRead;
}

TRect TFPReaderGif::FrameRectOnScreen() const {
  const int32_t left = std::min<int32_t>(Descriptor.Left, Header.ScreenWidth);
  const int32_t top = std::min<int32_t>(Descriptor.Top, Header.ScreenHeight);
  return TRect{left, top, std::min<int32_t>(Descriptor.Left + FrameWidth, Header.ScreenWidth),
               std::min<int32_t>(Descriptor.Top + FrameHeight, Header.ScreenHeight)};
}

bool TFPReaderGif::SkipToNextFrame(TStream* stream) {
  GraphicControlSeen = false;
  int32_t b = 0;
  do {
    b = ReadBlock(stream);
  } while (b != ',' && b != ';' && b != kEndOfData);
  if (b != ',') return false;
  std::array<uint8_t, 9> d{};
  ReadExactly(stream, d.data(), 9);
  Descriptor.Left = static_cast<uint16_t>(d[0] | (d[1] << 8));
  Descriptor.Top = static_cast<uint16_t>(d[2] | (d[3] << 8));
  Descriptor.Width = static_cast<uint16_t>(d[4] | (d[5] << 8));
  Descriptor.Height = static_cast<uint16_t>(d[6] | (d[7] << 8));
  Descriptor.Packed = d[8];
  FrameWidth = Descriptor.Width;
  FrameHeight = Descriptor.Height;
  Interlaced = (Descriptor.Packed & 0x40) != 0;
  SetFrameTransparency();

  int64_t pos = stream->GetPosition();
  if (Descriptor.Packed & 0x80) pos += 3 * (int64_t{2} << (Descriptor.Packed & 7));
  ++pos;  // the minimum code size
  if (skipBuffer_.empty()) skipBuffer_.resize(kSkipBufferSize);
  for (;;) {
    if (pos < skipBufferStart_ || pos >= skipBufferStart_ + skipBufferLength_) {
      stream->SetPosition(pos);
      skipBufferStart_ = pos;
      skipBufferLength_ = stream->Read(skipBuffer_.data(), kSkipBufferSize);
      if (skipBufferLength_ <= 0) {
        skipBufferLength_ = 0;
        return false;
      }
    }
    const uint8_t size = skipBuffer_[static_cast<size_t>(pos - skipBufferStart_)];
    if (size == 0) {
      stream->SetPosition(pos + 1);
      return true;
    }
    pos += 1 + size;
  }
}
