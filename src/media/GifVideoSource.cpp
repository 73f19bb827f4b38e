/*
 * Serves ".gif" names as a frame source and hands other names to the factory and filter installed
 * earlier. Scan has to succeed first: it walks the file once, noting where each frame begins and
 * when it ends. GotoFrame then only notes a number; GetRGBFrame and GetYUVFrame map it through
 * GifFrameAt, compose with RenderFrame and copy Canvas out. RenderFrame repeats NextUnder, Draw
 * and StoreKey for each GIF frame on the way. Scan and Draw move the same stream and reader, so
 * calls on one source must not overlap.
 */
#include "media/GifVideoSource.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "foundation/ovBitmapLimits.h"
#include "foundation/ovNumeric.h"
#include "foundation/udFileUtils.h"
#include "foundation/udLog.h"
#include "foundation/udStringUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "render/YUVImage.h"

int64_t GifKeyFrameBudget = int64_t{256} << 20;

namespace {

constexpr int32_t kKeyInterval = 10;
// Frame numbers of an endless animation.
constexpr int32_t kEndlessFrameCount = 1000000;

bool IsGifName(const String& fileName) { return LowerCaseW(ExtractFileExt(fileName)) == u".gif"; }

// The hooks installed before this module's (the FFmpeg source's).
struct TPrevious {
  TVideoSourceFactoryFunc Factory;
  TVideoSourceFilterFunc Filter;
};
TPrevious& Previous() {
  static TPrevious previous;
  return previous;
}

// Runs after the FFmpeg module's installer (which has a priority), whatever
// the link order.
const bool gifSourceInstalled = [] {
  // The old hooks are saved before they are replaced; in the other order the factory and filter
  // would find themselves in Previous() and call themselves without end.
  Previous().Factory = VideoSourceFactory();
  Previous().Filter = VideoSourceFilter();
  VideoSourceFactory() = GifVideoSourceFactory;
  VideoSourceFilter() = GifVideoSourceFilter;
  return true;
}();

// GIF counts delays in hundredths of a second, so 7 becomes 70 ms. Replacing 0 also keeps MinDelay
// and TotalDuration, which are used as divisors, from being 0.
int32_t DelayMs(const TFPReaderGif& reader) {
  const int32_t d = reader.Delay() * 10;
  return d == 0 ? 50 : d;
}

// Row y of a bitmap whose rows live in memory; nil for another kind.
uint8_t* RowOf(TBitmap* b, int32_t y) {
  if (auto* d = dynamic_cast<TDirectBitmap*>(b)) return d->Pixels8(y);
  if (auto* s = dynamic_cast<TSysBitmap*>(b)) return s->ScanLine(y);
  return nullptr;
}

// The picture into the top-left of a 32-bit bitmap at least its size.
bool CopyPicture(const TDirectBitmap& picture, TBitmap* target) {
  // Probing row 0 settles whether RowOf knows this kind of bitmap, so the loop can use its result
  // unchecked.
  if (!target || target->BytesPerPixel() != 4 || target->Width() < picture.Width() ||
      target->Height() < picture.Height() || !RowOf(target, 0))
    return false;
  for (int32_t y = 0; y < picture.Height(); ++y)
    std::memcpy(RowOf(target, y), picture.Pixels8(y), size_t(picture.RowBytes()));
  return true;
}

}  // namespace

TRef<TFrameSource> GifVideoSourceFactory(TStream* stream, bool ownsStream, const String& fileName, bool allowHW,
                                         bool multiThreaded) {
  // Holds a reference during the call, so an owned stream that no source takes is released on
  // every return.
  TRef<TStream> owned(ownsStream ? stream : nullptr);
  if (!stream) return nullptr;
  if (IsGifName(fileName)) {
    TRef<TGifVideoSource> source = MakeRef<TGifVideoSource>(stream, ownsStream, fileName);
    if (!source->Valid || !source->Scan()) return nullptr;
    return source;
  }
  if (const TVideoSourceFactoryFunc& previous = Previous().Factory)
    return previous(stream, ownsStream, fileName, allowHW, multiThreaded);
  return nullptr;
}

bool GifVideoSourceFilter(const String& fileName) {
  if (IsGifName(fileName)) return true;
  const TVideoSourceFilterFunc& previous = Previous().Filter;
  return previous ? previous(fileName) : true;
}

TGifVideoSource::TGifVideoSource(TStream* stream, bool ownsStream, const String& fileName)
    : Stream(stream), Reader(MakeRef<TFPReaderGif>()), FileName(fileName) {
  if (ownsStream) ownedStream_ = TRef<TStream>(stream);
  try {
    Valid = Reader->CheckHeader(stream);
  } catch (const std::exception&) {
    Valid = false;
  }
}

bool TGifVideoSource::Scan() {
  Frames.clear();
  TRef<TDirectBitmap> first;
  const int64_t start = Stream->GetPosition();
  try {
    Reader->ReadFirstFrame(Stream, first);
  } catch (const std::exception&) {
    first.Reset();
  }
  if (!first || !Reader->Animated) return false;
  first.Reset();
  ScreenWidth = Reader->Header.ScreenWidth;
  ScreenHeight = Reader->Header.ScreenHeight;
  if (ScreenWidth < 1 || ScreenHeight < 1 || !BitmapSizeAllowed(ScreenWidth, ScreenHeight)) return false;
  LoopCount = Reader->LoopCount;
  // Frame 0's blocks begin after the header and the global colour table.
  const uint8_t packed = Reader->Header.Packed;
  // The header is 13 bytes, and the table has 2 << (low three bits) colours of 3 bytes. With
  // packed 0xF7 that is 256 colours, 768 bytes, so frame 0 starts at start + 781. The stream must
  // therefore stand at the GIF's first byte when Scan begins.
  int64_t pos = start + 13 + ((packed & 0x80) ? 3 * (int64_t{2} << (packed & 7)) : 0);
  int64_t total = 0;
  // Also the upper bound of a tick: if every delay is 2000 ms, ticks are still 1000 ms.
  MinDelay = 1000;
  for (;;) {
    TGifFrameData f;
    f.StartPos = pos;
    // The reader describes the current frame only until SkipToNextFrame, so its values are copied
    // first.
    f.Rect = Reader->FrameRectOnScreen();
    f.Disposal = Reader->Disposal();
    f.Delay = DelayMs(*Reader);
    total += f.Delay;
    f.EndTime = total;
    MinDelay = std::min(MinDelay, f.Delay);
    Frames.push_back(std::move(f));
    // Taken before the skip, so the next StartPos lies ahead of that frame's extensions.
    pos = Stream->GetPosition();
    bool more = false;
    try {
      more = Reader->SkipToNextFrame(Stream);
    } catch (const std::exception&) {
      more = false;  // a file cut inside an extension ends the frames there
    }
    if (!more) break;
  }
  if (Frames.size() < 2) return false;
  TotalDuration = total;
  Params = TVideoParams();
  Params.Width = ScreenWidth;
  Params.Height = ScreenHeight;
  Params.FrameRate = 1000.0 / MinDelay;
  Params.FrameRateNum = 1000;
  Params.FrameRateDen = MinDelay;
  Params.HasAlpha = true;
  Params.Duration = int32_t(std::min<int64_t>(total, INT32_MAX));
  // A counted loop plays the animation that many times before it stays on
  // its last frame: the frames of every pass are numbered.
  const int64_t count =
      LoopCount == 0 ? kEndlessFrameCount : int64_t{LoopCount} * RoundHalfEven64(double(total) / MinDelay);
  // Delays of 100 and 250 ms give 350 / 100 = 3.5 ticks, rounded to 4; a LoopCount of 3 makes 12
  // frames.
  Params.FrameCount = int32_t(std::min<int64_t>(count, INT32_MAX));
  Params.CodecClass = u"GIF";
  Canvas.Reset();
  Under.Reset();
  LastRendered = -1;
  return true;
}

// With delays of 100 and 250 ms the end times are 100 and 350 and a tick is 100 ms. Number 1 is
// time 100, and the first end time beyond it belongs to frame 1. Number 4 is time 400: past the
// end for a LoopCount of 1, which gives the last frame, otherwise 50 ms into the second pass,
// frame 0. Negative numbers count as 0.
int32_t TGifVideoSource::GifFrameAt(int32_t n) const {
  if (Frames.empty()) return -1;
  const int64_t last = int64_t(Frames.size()) - 1;
  int64_t t = int64_t{std::max(n, 0)} * MinDelay;
  if (LoopCount > 0 && t / TotalDuration >= LoopCount) return int32_t(last);
  t %= TotalDuration;
  const auto it = std::upper_bound(Frames.begin(), Frames.end(), t,
                                   [](int64_t time, const TGifFrameData& f) { return time < f.EndTime; });
  return it == Frames.end() ? int32_t(last) : int32_t(it - Frames.begin());
}

TRef<TDirectBitmap> TGifVideoSource::NewPicture() const {
  return MakeRef<TDirectBitmap>(ScreenWidth, ScreenHeight, pfA8R8G8B8);
}

TRef<TDirectBitmap> TGifVideoSource::Copy(const TDirectBitmap& b) const {
  TRef<TDirectBitmap> c = MakeRef<TDirectBitmap>(b.Width(), b.Height(), pfA8R8G8B8, TDirectBitmap::TUncleared{});
  for (int32_t y = 0; y < b.Height(); ++y) std::memcpy(c->Pixels8(y), b.Pixels8(y), size_t(b.RowBytes()));
  return c;
}

// Disposal 2 clears pixels in canvas itself, so the caller must pass a picture nobody else holds.
// The under picture is only read and may be shared.
TRef<TDirectBitmap> TGifVideoSource::NextUnder(int32_t i, TRef<TDirectBitmap>& canvas,
                                               const TRef<TDirectBitmap>& under) const {
  const TGifFrameData& f = Frames[size_t(i)];
  switch (f.Disposal) {
    case 2: {
      // The frame's rectangle goes back to the background: transparent.
      TRef<TDirectBitmap> b = std::move(canvas);
      for (int32_t y = f.Rect.Top; y < f.Rect.Bottom; ++y)
        std::fill(b->Pixels32(y) + f.Rect.Left, b->Pixels32(y) + f.Rect.Right, TFColorA{});
      return b;
    }
    case 3: return under ? under : NewPicture();  // the picture before the frame was drawn
    // 0 and 1 keep the picture; so do the undefined methods 4 to 7, as
    // other readers do.
    default: return std::move(canvas);
  }
}

bool TGifVideoSource::Draw(int32_t i, const TDirectBitmap& under, TRef<TDirectBitmap>& picture) {
  const TGifFrameData& f = Frames[size_t(i)];
  TRef<TDirectBitmap> part;
  bool read = false;
  try {
    Stream->SetPosition(f.StartPos);
    read = Reader->ReadFrameOnScreen(Stream, part);
  } catch (const std::exception&) {
    read = false;
  }
  if (!read) return false;
  ++FramesDecoded;
  picture = Copy(under);
  // A frame may be read and yet give no part; the picture is then just the copy of under.
  if (part) {
    const int32_t w = std::min(part->Width(), f.Rect.Right - f.Rect.Left);
    const int32_t h = std::min(part->Height(), f.Rect.Bottom - f.Rect.Top);
    for (int32_t y = 0; y < h; ++y) {
      const TFColorA* src = part->Pixels32(y);
      TFColorA* dst = picture->Pixels32(f.Rect.Top + y) + f.Rect.Left;
      // Transparent pixels are skipped so that what lies under the frame shows through.
      for (int32_t x = 0; x < w; ++x)
        if (src[x].A != 0) dst[x] = src[x];
    }
  }
  return true;
}

void TGifVideoSource::StoreKey(int32_t i, const TDirectBitmap& picture, const TRef<TDirectBitmap>& under) {
  TGifFrameData& f = Frames[size_t(i)];
  if (i % kKeyInterval != 0 || f.KeyBitmap) return;
  const int64_t one = int64_t{ScreenWidth} * ScreenHeight * 4;
  // At 1920 x 1080 a picture takes 8,294,400 bytes, so the default budget holds 32. Nothing is
  // evicted: once it is full, later jumps start from an earlier key frame.
  const int64_t need = f.Disposal == 3 && under ? 2 * one : one;
  if (KeyBytes + need > GifKeyFrameBudget) return;
  f.KeyBitmap = Copy(picture);
  // Without this picture, going on from the key frame would make NextUnder restore a blank one.
  if (f.Disposal == 3 && under) f.KeyUnder = Copy(*under);
  KeyBytes += need;
}

// Works on local pictures and sets Canvas, Under and LastRendered together at the end, so a failed
// Draw leaves them matching each other.
bool TGifVideoSource::RenderFrame(int32_t i) {
  if (i < 0 || i >= int32_t(Frames.size())) return false;
  if (i == LastRendered && Canvas) return true;
  // Where to start: the frame after the last rendered one when it is on the
  // way, else the nearest key frame, else the file's start.
  int32_t from = -1;
  TRef<TDirectBitmap> canvas, under;
  // For frame 37 this tries 30, 20, 10 and 0.
  for (int32_t k = i - i % kKeyInterval; k >= 0; k -= kKeyInterval) {
    if (Frames[size_t(k)].KeyBitmap) {
      from = k;
      break;
    }
  }
  // With a key at 30 and frame 37 wanted, a last picture of 33 is used and 34 to 37 are decoded; a
  // last picture of 25 or 40 loses to the key.
  if (LastRendered >= 0 && LastRendered < i && LastRendered >= from && Canvas) {
    from = LastRendered;
    // Copied because NextUnder may take or clear it while Canvas must survive a failure.
    canvas = Copy(*Canvas);
    under = Under;
  } else if (from >= 0) {
    canvas = Copy(*Frames[size_t(from)].KeyBitmap);
    under = Frames[size_t(from)].KeyUnder;
  }
  for (int32_t f = from + 1; f <= i; ++f) {
    TRef<TDirectBitmap> next = f == 0 ? NewPicture() : NextUnder(f - 1, canvas, under);
    TRef<TDirectBitmap> picture;
    if (!Draw(f, *next, picture)) return false;
    under = std::move(next);
    canvas = std::move(picture);
    StoreKey(f, *canvas, under);
  }
  Canvas = std::move(canvas);
  Under = std::move(under);
  LastRendered = i;
  return true;
}

// True says nothing about whether the frame decodes; that shows when the picture is fetched.
bool TGifVideoSource::GotoFrame(int32_t index) {
  Requested = index;
  return true;
}

bool TGifVideoSource::GetRGBFrame(TBitmap* bitmap) {
  if (!RenderFrame(GifFrameAt(Requested))) return false;
  return CopyPicture(*Canvas, bitmap);
}

bool TGifVideoSource::GetYUVFrame(TYUVImage* image) {
  if (!image) return false;
  TRef<TBitmap> plane = image->LockPlane(4);
  if (!plane) return false;
  bool ok = false;
  try {
    ok = RenderFrame(GifFrameAt(Requested)) && CopyPicture(*Canvas, plane.Get());
  } catch (...) {
    // The plane is unlocked on every way out, but committed only after a full copy and a
    // successful unlock.
    image->UnlockPlane(4, plane);
    throw;
  }
  if (!image->UnlockPlane(4, plane)) ok = false;
  if (ok) image->CommitPlanes();
  return ok;
}

void TGifVideoSource::Dispose() {
  // With no frames GifFrameAt gives -1 and RenderFrame refuses it, so later picture requests fail
  // before touching the released reader or stream.
  Frames.clear();
  Canvas.Reset();
  Under.Reset();
  Reader.Reset();
  ownedStream_.Reset();
  Stream = nullptr;
  TFrameSource::Dispose();
}
