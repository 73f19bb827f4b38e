#include "imaging/SysGifLoader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/udFileUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovFPReadGIF.h"
#include "imaging/ovImageTags.h"
#include "imaging/ovPixelFormat.h"

namespace {

// Milliseconds of the current frame; a delay of 0 shows for 50 ms.
int32_t FrameDelay(const TFPReaderGif& reader) {
  const int32_t delay = reader.Delay() * 10;
  return delay == 0 ? 50 : delay;
}

// Every cell holds the whole picture of its frame: the frame where it is
// opaque, elsewhere what the earlier frames' disposals leave. Disposal 2
// clears the frame's rectangle; disposal 3 goes back to the picture as it
// was before the frame was drawn (GIF89a), which is the state that frame
// itself started from; values above 3 leave nothing. Frames come clipped to
// the logical screen, so nothing reaches another cell. Frame i is composed
// into cell i (frames atlas: all cells in one row) as soon as it is decoded,
// so no frame is kept after it is drawn.
class TAtlasComposer {
 public:
  TAtlasComposer(TDirectBitmap& atlas, int32_t cellWidth, int32_t cellHeight)
      : atlas_(atlas), w_(cellWidth), h_(cellHeight) {}

  // The frame's part on the screen (nil when none) at rect of the screen.
  void Add(int32_t i, const TDirectBitmap* part, const TRect& rect, int32_t disposal) {
    const int32_t ox = i * w_;
    if (cell_ >= 0) {
      const int32_t sx = cell_ * w_;
      for (int32_t y = 0; y < h_; ++y) {
        TFColorA* dst = atlas_.Pixels32(y) + ox;
        std::copy_n(atlas_.Pixels32(y) + sx, w_, dst);
        if (y >= cleared_.Top && y < cleared_.Bottom)
          std::fill(dst + cleared_.Left, dst + cleared_.Right, TFColorA{});
      }
    }
    TRect drawn{rect.Left, rect.Top, rect.Left, rect.Top};
    if (part) {
      drawn.Right = rect.Left + part->Width();
      drawn.Bottom = rect.Top + part->Height();
      for (int32_t y = 0; y < part->Height(); ++y) {
        const TFColorA* src = part->Pixels32(y);
        TFColorA* dst = atlas_.Pixels32(rect.Top + y) + ox + rect.Left;
        for (int32_t x = 0; x < part->Width(); ++x)
          if (src[x].A != 0) dst[x] = src[x];
      }
    }
    if (disposal == 2) {
      cell_ = i;
      cleared_ = drawn;
    } else if (disposal != 3) {
      cell_ = disposal < 4 ? i : -1;
      cleared_ = TRect{0, 0, 0, 0};
    }
  }

 private:
  TDirectBitmap& atlas_;
  int32_t w_, h_;
  // What lies under the next frame: the picture of an earlier cell (none:
  // transparent) with one rectangle of it cleared.
  int32_t cell_ = -1;
  TRect cleared_{0, 0, 0, 0};
};

// Frames after the current one, up to limit, counted by passing over their
// blocks without decoding; the stream goes back to where it was.
int64_t CountFollowingFrames(TFPReaderGif& reader, TStream* stream, int64_t limit) {
  const int64_t start = stream->GetPosition();
  int64_t n = 0;
  try {
    while (n < limit && reader.SkipToNextFrame(stream)) ++n;
  } catch (const std::exception&) {
    // A file cut inside an extension ends the frames there.
  }
  stream->SetPosition(start);
  return n;
}

// The first cells of an atlas as a narrower one, for an animation whose
// later frames failed to decode.
TRef<TDirectBitmap> FirstCells(TDirectBitmap& atlas, int32_t count, int32_t w, int32_t h) {
  TRef<TDirectBitmap> out =
      MakeRef<TDirectBitmap>(count * w, h, pfA8R8G8B8, TDirectBitmap::TStrip{kGifAtlasMaxPixels});
  for (int32_t y = 0; y < h; ++y) std::copy_n(atlas.Pixels32(y), count * w, out->Pixels32(y));
  return out;
}

}  // namespace

TRef<TBitmapStore> LoadGifStore(TStream* stream, const String& fileName, bool ownsStream,
                                const TImageLoadCallback& loadCallback, bool framesAtlas) {
  TRef<TFPReaderGif> reader = MakeRef<TFPReaderGif>();
  if (!reader->CheckHeader(stream)) return nullptr;
  const int64_t start = stream->GetPosition();
  TRef<TDirectBitmap> bitmap;
  // For an atlas only the first frame's part on the screen is decoded.
  auto readFirst = [&](bool clip) {
    bitmap.Reset();
    reader->ClipToScreen = clip;
    try {
      stream->SetPosition(start);
      reader->ReadFirstFrame(stream, bitmap);
    } catch (...) {
      bitmap.Reset();
      reader->FrameRead = false;
    }
    return reader->FrameRead;
  };
  const bool read = readFirst(framesAtlas);
  const int32_t w = reader->Header.ScreenWidth;
  const int32_t h = reader->Header.ScreenHeight;
  const bool atlasWanted =
      framesAtlas && read && reader->Animated && BitmapSizeAllowed(w, h) && int64_t{w} * h <= kGifAtlasMaxPixels;
  if (read && framesAtlas && !atlasWanted) {
    // The still picture is the whole first frame: read again unless its
    // part on the screen was all of it.
    const TRect r = reader->FrameRectOnScreen();
    const bool whole = bitmap && r.Left == reader->Descriptor.Left && r.Top == reader->Descriptor.Top &&
                       r.Right - r.Left == reader->FrameWidth && r.Bottom - r.Top == reader->FrameHeight;
    if (!whole) readFirst(false);
  }
  if (!bitmap && !atlasWanted) {
    // Declined: the stream goes back for the loaders asked after this one.
    stream->SetPosition(start);
    return nullptr;
  }

  struct {
    bool Built = false;
    int32_t Count = 0, Columns = 0, Rows = 0, TotalDuration = 0;
    std::string Durations;
  } atlas;
  // The atlas counts against its pixel limit before anything is allocated:
  // a screen larger than the whole atlas may hold gives the first frame as
  // a still picture.
  if (atlasWanted) {
    // The frames taken: as many as the atlas pixels allow.
    const int64_t maxFrames = kGifAtlasMaxPixels / (int64_t{w} * h);
    const int32_t firstDelay = FrameDelay(*reader);
    const int32_t firstDisposal = reader->Disposal();
    const TRect firstRect = reader->FrameRectOnScreen();
    const int32_t count = static_cast<int32_t>(1 + CountFollowingFrames(*reader, stream, maxFrames - 1));
    TRef<TDirectBitmap> cells =
        MakeRef<TDirectBitmap>(count * w, h, pfA8R8G8B8, TDirectBitmap::TStrip{kGifAtlasMaxPixels});
    TAtlasComposer composer(*cells, w, h);
    // The first frame was decoded as its part on the screen (nil: none).
    composer.Add(0, bitmap.Get(), firstRect, firstDisposal);
    bitmap.Reset();
    TRef<TDirectBitmap> part;
    int32_t total = firstDelay;
    std::string delays = std::to_string(total);
    int32_t taken = 1;
    while (taken < count) {
      bool read = false;
      try {
        read = reader->ReadFrameOnScreen(stream, part);
      } catch (const std::exception&) {
        read = false;
      }
      if (!read) break;
      const int32_t delay = FrameDelay(*reader);
      total += delay;
      delays += ',' + std::to_string(delay);
      composer.Add(taken, part.Get(), reader->FrameRectOnScreen(), reader->Disposal());
      part.Reset();
      ++taken;
    }
    bitmap = taken < count ? FirstCells(*cells, taken, w, h) : std::move(cells);
    atlas = {true, taken, taken, 1, total, std::move(delays)};
  }

  TRef<TSysDirectWrapper> wrapper = MakeRef<TSysDirectWrapper>(bitmap.Get(), true);
  TRef<TBitmapStore> store = MakeRef<TWrapperBitmapStore>(fileName, wrapper.Get(), false, loadCallback);
  if (ownsStream) TRefObject::Free(stream);
  if (atlas.Built) {
    TRef<TTilesTag> tag = MakeRef<TTilesTag>(store.Get());
    tag->Count = atlas.Count;
    tag->Columns = atlas.Columns;
    tag->Rows = atlas.Rows;
    tag->TileWidth = w;
    tag->TileHeight = h;
    tag->TotalDuration = atlas.TotalDuration;
    tag->AverageDuration = atlas.TotalDuration / atlas.Count;
    tag->Durations = TByteString(atlas.Durations);
    tag->LoopCount = reader->LoopCount;
  }
  return store;
}

namespace {

const bool registered = [] {
  RegisterImageLoader(
      [](TStream* s, const String& name, bool owns, const TImageLoadCallback& cb) {
        return LoadGifStore(s, name, owns, cb, false);
      },
      {u".gif", u".gif_first_frame"}, ilrGif);
  RegisterImageLoader(
      [](TStream* s, const String& name, bool owns, const TImageLoadCallback& cb) {
        return LoadGifStore(s, name, owns, cb, true);
      },
      {u".gif|framesatlas"}, ilrGif);
  return true;
}();

}  // namespace

// ---- Still pictures through FFmpeg

TStillFrameDecoderFactory& StillFrameDecoderFactory() {
  static TStillFrameDecoderFactory factory;
  return factory;
}

bool EnsureFrameBitmap(TRef<TSysBitmap>& bitmap, bool hasAlpha, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    bitmap.Reset();
    return false;
  }
  if (bitmap && bitmap->Width() == width && bitmap->Height() == height) return true;
  bitmap = CreateSysBitmap(width, height, hasAlpha ? pfA8R8G8B8 : pfR8G8B8);
  return true;
}

namespace {

// The first directory's ImageWidth and ImageLength (SHORT or LONG) of a
// TIFF file; its entry count is checked against the bytes that remain.
bool ReadTiffSize(const std::vector<uint8_t>& file, int64_t& width, int64_t& height) {
  if (file.size() < 8) return false;
  const bool be = file[0] == 'M';
  auto u16 = [&](size_t at) -> uint32_t {
    return be ? uint32_t{file[at]} << 8 | file[at + 1] : uint32_t{file[at + 1]} << 8 | file[at];
  };
  auto u32 = [&](size_t at) -> uint32_t { return be ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at); };
  const uint64_t ifd = u32(4);
  if (ifd + 2 > file.size()) return false;
  const uint64_t count = u16(static_cast<size_t>(ifd));
  width = height = -1;
  for (uint64_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= file.size(); ++i) {
    const size_t e = static_cast<size_t>(ifd + 2 + 12 * i);
    const uint32_t tag = u16(e), type = u16(e + 2);
    if (tag != 256 && tag != 257) continue;
    const int64_t value = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : -1;
    (tag == 256 ? width : height) = value;
  }
  return width >= 0 && height >= 0;
}

// A JPEG's frame size from its first start-of-frame segment. The walk reads
// each marker and length from the stream and moves past the segment: every
// step goes forward, and it ends at the end of the data or after a bounded
// number of segments.
bool ReadJpegSize(TStream* stream, int64_t start, int64_t& width, int64_t& height) {
  constexpr int kMaxSegments = 4096;
  int64_t at = start + 2;
  for (int i = 0; i < kMaxSegments; ++i) {
    uint8_t m[4];
    stream->SetPosition(at);
    if (stream->Read(m, 2) != 2 || m[0] != 0xFF) return false;
    if (m[1] == 0xFF) {  // fill byte before a marker
      at += 1;
      continue;
    }
    if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD7)) {  // markers without a length
      at += 2;
      continue;
    }
    if (m[1] == 0xD9 || m[1] == 0xDA || stream->Read(m + 2, 2) != 2) return false;
    const int64_t length = int64_t{m[2]} << 8 | m[3];
    if (length < 2) return false;
    const bool frame = m[1] >= 0xC0 && m[1] <= 0xCF && m[1] != 0xC4 && m[1] != 0xC8 && m[1] != 0xCC;
    if (frame) {
      uint8_t f[5];
      if (length < 7 || stream->Read(f, 5) != 5) return false;
      height = int64_t{f[1]} << 8 | f[2];
      width = int64_t{f[3]} << 8 | f[4];
      return width > 0 && height > 0;  // a height of 0 comes later, in a DNL segment
    }
    at += 2 + length;
  }
  return false;
}

}  // namespace

bool ReadStillPictureSize(TStream* stream, int64_t& width, int64_t& height) {
  // Enough for a TIFF directory near the start and every WebP header.
  constexpr int32_t kHead = 65536;
  const int64_t start = stream->GetPosition();
  std::vector<uint8_t> h(kHead);
  const int32_t n = std::max(stream->Read(h.data(), kHead), 0);
  stream->SetPosition(start);
  h.resize(static_cast<size_t>(n));
  auto at = [&](size_t i, const char* text) {
    const size_t len = std::strlen(text);
    return h.size() >= i + len && std::memcmp(h.data() + i, text, len) == 0;
  };
  if (at(0, "\x89PNG\r\n\x1a\n") && at(12, "IHDR") && h.size() >= 24) {
    auto be32 = [&](size_t i) {
      return uint32_t{h[i]} << 24 | uint32_t{h[i + 1]} << 16 | uint32_t{h[i + 2]} << 8 | h[i + 3];
    };
    width = be32(16);
    height = be32(20);
    return true;
  }
  if (h.size() >= 4 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) {
    bool known = false;
    try {
      known = ReadJpegSize(stream, start, width, height);
    } catch (...) {
    }
    stream->SetPosition(start);
    return known;
  }
  if (at(0, "II*") || at(0, "MM")) {
    if (h.size() < 4 || !((h[0] == 'I' && h[2] == 42 && h[3] == 0) || (h[0] == 'M' && h[2] == 0 && h[3] == 42)))
      return false;
    return ReadTiffSize(h, width, height);
  }
  if (!at(0, "RIFF") || !at(8, "WEBP") || h.size() < 30) return false;
  if (at(12, "VP8L") && h[20] == 0x2F) {
    const uint32_t bits = uint32_t{h[21]} | uint32_t{h[22]} << 8 | uint32_t{h[23]} << 16 | uint32_t{h[24]} << 24;
    width = (bits & 0x3FFF) + 1;
    height = ((bits >> 14) & 0x3FFF) + 1;
    return true;
  }
  if (at(12, "VP8X")) {
    width = (uint32_t{h[24]} | uint32_t{h[25]} << 8 | uint32_t{h[26]} << 16) + 1;
    height = (uint32_t{h[27]} | uint32_t{h[28]} << 8 | uint32_t{h[29]} << 16) + 1;
    return true;
  }
  if (at(12, "VP8 ") && h[23] == 0x9D && h[24] == 0x01 && h[25] == 0x2A) {
    width = (uint32_t{h[26]} | uint32_t{h[27]} << 8) & 0x3FFF;
    height = (uint32_t{h[28]} | uint32_t{h[29]} << 8) & 0x3FFF;
    return true;
  }
  return false;
}

TRef<TBitmapStore> LoadFFmpegStillStore(TStream* stream, const String& fileName, bool ownsStream,
                                        const TImageLoadCallback& loadCallback) {
  const TStillFrameDecoderFactory& factory = StillFrameDecoderFactory();
  if (!stream || !factory) return nullptr;
  // The size the header declares is checked before FFmpeg decodes anything.
  int64_t declaredWidth = 0, declaredHeight = 0;
  if (ReadStillPictureSize(stream, declaredWidth, declaredHeight) &&
      !BitmapSizeAllowed(declaredWidth, declaredHeight))
    return nullptr;
  TRef<TStillFrameDecoder> video = factory();
  if (!video) return nullptr;
  const int64_t p0 = stream->GetPosition();
  TRef<TSysBitmap> bitmap;
  // Outside data: whatever fails (a refused size included) only declines.
  bool opened = false;
  try {
    opened = video->Open(stream, ExtractFileExt(fileName));
    if (opened && video->DecodeFirstFrame()) {
      bitmap = video->TakeDecodedBitmap();
      if (!bitmap && EnsureFrameBitmap(bitmap, video->FrameHasAlpha(), video->FrameWidth(), video->FrameHeight()) &&
          (!bitmap || !video->CopyFrameToBitmap(bitmap.Get())))
        bitmap.Reset();
    }
  } catch (...) {
    bitmap.Reset();
  }
  if (opened) video->Close();
  video.Reset();
  if (!bitmap) {
    stream->SetPosition(p0);
    return nullptr;
  }
  TRef<TBitmapStore> store = MakeRef<TWrapperBitmapStore>(fileName, bitmap.Get(), false, loadCallback);
  if (ownsStream) TRefObject::Free(stream);
  return store;
}

void RegisterFFmpegStillLoader(const std::vector<String>& extensions) {
  RegisterImageLoader(LoadFFmpegStillStore, extensions, ilrFFmpegStill);
}
