#include "imaging/SysGifLoader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/udFileUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovFPReadGIF.h"
#include "imaging/ovImageTags.h"
#include "imaging/ovPixelFormat.h"

namespace {

// One decoded frame while an atlas is built.
struct TImgStore {
  int32_t Left = 0, Top = 0, FrameWidth = 0, FrameHeight = 0;
  int32_t Disposal = 0;
  TRef<TDirectBitmap> Bitmap;
};

// Milliseconds of the current frame; a delay of 0 shows for 50 ms.
int32_t FrameDelay(const TFPReaderGif& reader) {
  const int32_t delay = reader.Delay() * 10;
  return delay == 0 ? 50 : delay;
}

// Cells of the frames atlas: frame i at column i, Width x Height each, all
// in one row (shows index the cells by column).
struct TAtlasLayout {
  int32_t Columns = 1, Width = 0, Height = 0;
  TPoint Origin(int32_t i) const { return TPoint{i * Width, 0}; }
};

// What lies under a frame before it is drawn: the picture of an earlier
// cell (none: transparent) with one rectangle of it cleared.
struct TCanvasState {
  int32_t Cell = -1;
  TRect Cleared{0, 0, 0, 0};
};

// Every cell holds the whole picture of its frame: the frame where it is
// opaque, elsewhere what the earlier frames' disposals leave. Disposal 2
// clears the frame's rectangle; disposal 3 goes back to the picture as it
// was before the frame was drawn (GIF89a), which is the state that frame
// itself started from; values above 3 leave nothing. Frames are clipped to
// the logical screen, so nothing reaches another cell.
TRef<TDirectBitmap> ComposeAtlas(const std::vector<TImgStore>& frames, const TAtlasLayout& layout) {
  const int32_t n = static_cast<int32_t>(frames.size());
  const int32_t w = layout.Width, h = layout.Height;
  // The frame count keeps the strip within the atlas pixel limit (a single
  // frame within the bitmap limits), so it may pass the widest bitmap.
  const int64_t maxPixels = std::max(kGifAtlasMaxPixels, int64_t{w} * h);
  TRef<TDirectBitmap> atlas =
      MakeRef<TDirectBitmap>(layout.Columns * w, h, pfA8R8G8B8, TDirectBitmap::TStrip{maxPixels});
  TCanvasState state;
  for (int32_t i = 0; i < n; ++i) {
    const TImgStore& f = frames[static_cast<size_t>(i)];
    const TPoint o = layout.Origin(i);
    if (state.Cell >= 0) {
      const TPoint s = layout.Origin(state.Cell);
      const TRect& c = state.Cleared;
      for (int32_t y = 0; y < h; ++y) {
        TFColorA* dst = atlas->Pixels32(o.Y + y) + o.X;
        std::copy_n(atlas->Pixels32(s.Y + y) + s.X, w, dst);
        if (y >= c.Top && y < c.Bottom) std::fill(dst + c.Left, dst + c.Right, TFColorA{});
      }
    }
    // The part of the frame on the screen (and in its own bitmap).
    const int32_t right = std::min({f.Left + f.FrameWidth, w, f.Left + f.Bitmap->Width()});
    const int32_t bottom = std::min({f.Top + f.FrameHeight, h, f.Top + f.Bitmap->Height()});
    for (int32_t y = f.Top; y < bottom; ++y) {
      const TFColorA* src = f.Bitmap->Pixels32(y - f.Top);
      TFColorA* dst = atlas->Pixels32(o.Y + y) + o.X;
      for (int32_t x = f.Left; x < right; ++x)
        if (src[x - f.Left].A != 0) dst[x] = src[x - f.Left];
    }
    if (f.Disposal == 2)
      state = TCanvasState{i, TRect{f.Left, f.Top, std::max(right, f.Left), std::max(bottom, f.Top)}};
    else if (f.Disposal != 3)
      state = TCanvasState{f.Disposal < 4 ? i : -1, TRect{0, 0, 0, 0}};
  }
  return atlas;
}

}  // namespace

TRef<TBitmapStore> LoadGifStore(TStream* stream, const String& fileName, bool ownsStream,
                                const TImageLoadCallback& loadCallback, bool framesAtlas) {
  TRef<TFPReaderGif> reader = MakeRef<TFPReaderGif>();
  if (!reader->CheckHeader(stream)) return nullptr;
  const int64_t start = stream->GetPosition();
  TRef<TDirectBitmap> bitmap;
  try {
    reader->ReadFirstFrame(stream, bitmap);
  } catch (...) {
    bitmap.Reset();
  }
  if (!bitmap) {
    // Declined: the stream goes back for the loaders asked after this one.
    stream->SetPosition(start);
    return nullptr;
  }
  const int32_t w = reader->Header.ScreenWidth;
  const int32_t h = reader->Header.ScreenHeight;

  struct {
    bool Built = false;
    int32_t Count = 0, Columns = 0, Rows = 0, TotalDuration = 0;
    std::string Durations;
  } atlas;
  if (framesAtlas && reader->Animated && BitmapSizeAllowed(w, h)) {
    std::vector<TImgStore> frames;
    int32_t total = 0;
    std::string delays;
    // The frames taken: as many as the atlas pixels allow.
    const int64_t maxFrames = kGifAtlasMaxPixels / (int64_t{w} * h);
    TRef<TDirectBitmap> frame = std::move(bitmap);
    while (frame) {
      const int32_t delay = FrameDelay(*reader);
      total += delay;
      if (!delays.empty()) delays += ',';
      delays += std::to_string(delay);
      frames.push_back(TImgStore{reader->Descriptor.Left, reader->Descriptor.Top, reader->FrameWidth,
                                 reader->FrameHeight, reader->Disposal(), std::move(frame)});
      if (static_cast<int64_t>(frames.size()) >= maxFrames) break;
      try {
        reader->ReadFrameBitmap(stream, frame);
      } catch (const std::exception&) {
        frame.Reset();
      }
    }
    const TAtlasLayout layout{static_cast<int32_t>(frames.size()), w, h};
    bitmap = ComposeAtlas(frames, layout);
    atlas = {true, layout.Columns, layout.Columns, 1, total, std::move(delays)};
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
      {u".gif", u".gif_first_frame"});
  RegisterImageLoader(
      [](TStream* s, const String& name, bool owns, const TImageLoadCallback& cb) {
        return LoadGifStore(s, name, owns, cb, true);
      },
      {u".gif|framesatlas"});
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

TRef<TBitmapStore> LoadFFmpegStillStore(TStream* stream, const String& fileName, bool ownsStream,
                                        const TImageLoadCallback& loadCallback) {
  const TStillFrameDecoderFactory& factory = StillFrameDecoderFactory();
  if (!stream || !factory) return nullptr;
  TRef<TStillFrameDecoder> video = factory();
  if (!video) return nullptr;
  const int64_t p0 = stream->GetPosition();
  TRef<TSysBitmap> bitmap;
  // Outside data: whatever fails (a refused size included) only declines.
  bool opened = false;
  try {
    opened = video->Open(stream, ExtractFileExt(fileName));
    if (opened && video->DecodeFirstFrame() &&
        EnsureFrameBitmap(bitmap, video->FrameHasAlpha(), video->FrameWidth(), video->FrameHeight()) &&
        (!bitmap || !video->CopyFrameToBitmap(bitmap.Get())))
      bitmap.Reset();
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
  RegisterImageLoader(LoadFFmpegStillStore, extensions);
}
