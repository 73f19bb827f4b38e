// GIF pictures (GIF87a and GIF89a) decoded frame by frame into 32-bit
// "A8R8G8B8" TDirectBitmaps of the frame's own size, or of its part on the
// logical screen; the image data is decoded one row at a time straight
// into the bitmap, so a frame costs its bitmap and one row. The still-picture
// loader takes the first frame (and, for a frames atlas, the rest); an
// animation source steps through the frames, skips those it does not need
// and reads each frame's placement, delay, disposal and transparency from the
// reader's public fields. The reader owns no bitmap: every decoded frame is
// handed to the caller, and a frame that fails to decode is never handed out.
//
// Malformed data: a wrong signature raises the assertion "Unknown/Unsupported
// GIF image type", a minimum code size above 11 "ClearCode too large"; a file
// that ends inside an extension raises EStreamReadError; a frame larger than
// the bitmap limits raises EBitmapTooLarge before anything is allocated, and
// one larger than its own image data could fill (LZW gives at most 4096
// pixels per 12 bits) fails without allocating.
// Damaged or truncated image data never raises: the frame fails (the log
// says why) and the stream stays where the failure happened.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "imaging/ovBitmap.h"

class TFPCustomImageReader;

// Progress of a reader: stage 0 starting, 1 running, 2 ending; the handler
// may clear continueFlag to stop the read.
using TFPImgProgressEvent =
    std::function<void(TFPCustomImageReader* sender, int32_t stage, uint8_t percent, bool redraw,
                       const TRect& rect, const String& message, bool& continueFlag)>;

class TFPCustomImageReader : public TRefObject {
 public:
  TFPImgProgressEvent OnProgress;

  // Calls OnProgress when set; continueFlag stays as it is otherwise.
  virtual void Progress(int32_t stage, uint8_t percent, bool redraw, const TRect& rect, const String& message,
                        bool& continueFlag);
  // Reads the picture from the start of the stream; bitmap is nil unless a
  // frame was decoded.
  virtual void InternalRead(TStream* stream, TRef<TDirectBitmap>& bitmap) = 0;
  // True when the stream holds this reader's format; the position is kept.
  virtual bool InternalCheck(TStream* stream) = 0;
};

// A colour table: ARGB colours, Count of them in use. The storage may be
// longer than Count (a file's table is padded to 256 transparent black
// entries, so that any 8-bit index has a colour).
class TFPPalette : public TRefObject {
 public:
  std::vector<uint32_t> Items;
  int32_t Count = 0;

  // Empties the storage; Count 0.
  virtual void Clear();
  // Stores the colour at Count (the storage grows to 16 entries when empty,
  // else to twice its length) and counts it.
  virtual void Add(uint32_t color);
  // A negative n counts as 0; a larger n enlarges the storage to n; a
  // smaller one only lowers Count.
  void SetCount(int32_t n);
};

// The 13 bytes at the start of the file.
struct TGifHeader {
  std::array<char, 3> Signature{};
  std::array<char, 3> Version{};
  uint16_t ScreenWidth = 0;
  uint16_t ScreenHeight = 0;
  // Bit 7: global colour table; bits 0-2: its size n (2^(n+1) entries).
  uint8_t Packed = 0;
  uint8_t BackgroundColor = 0;
  uint8_t AspectRatio = 0;
};

// The 9 bytes after a frame's "," introducer.
struct TGifImageDescriptor {
  uint16_t Left = 0;
  uint16_t Top = 0;
  uint16_t Width = 0;
  uint16_t Height = 0;
  // Bit 7: local colour table; bit 6: interlaced; bits 0-2: table size.
  uint8_t Packed = 0;
};

// The 6 bytes of a graphic control extension after its label.
struct TGifGraphicControl {
  uint8_t BlockSize = 0;
  // Bits 2-4: disposal method; bit 0: transparent colour present.
  uint8_t Packed = 0;
  // Hundredths of a second.
  uint16_t DelayTime = 0;
  uint8_t TransparentColor = 0;
  uint8_t Terminator = 0;
};

class TFPReaderGif : public TFPCustomImageReader {
 public:
  // A second frame follows the first, or a looping extension asked to loop.
  bool Animated = false;
  // From the looping extension; 1 without one; a stored 65535 reads as 0.
  int32_t LoopCount = 1;
  // An application extension "NETSCAPE2.0" was seen.
  bool HasLoopExtension = false;
  TGifHeader Header;
  // The current frame's descriptor.
  TGifImageDescriptor Descriptor;
  // The last graphic control extension read; it belongs to the current
  // frame only while GraphicControlSeen (cleared before each frame is
  // looked for).
  TGifGraphicControl GraphicControl;
  bool GraphicControlSeen = false;
  // The current frame's transparency: without a graphic control extension a
  // frame is transparent at the header's background colour index when that
  // index is not 0; with one, its bit 0 decides and its index counts.
  bool Transparent = false;
  uint8_t TransparentIndex = 0;
  // The palette entry made transparent for the current frame, as it was.
  uint32_t SavedColor = 0;
  TRef<TFPPalette> LocalPalette;
  TRef<TFPPalette> GlobalPalette;
  // One of the two (not owned).
  TFPPalette* CurrentPalette = nullptr;
  int32_t FrameWidth = 0;
  int32_t FrameHeight = 0;
  bool Interlaced = false;
  // Set before reading: the first frame too is kept only where it lies on
  // the logical screen, as ReadFrameOnScreen keeps the others.
  bool ClipToScreen = false;
  // The last frame asked for was decoded (its bitmap may still be nil: a
  // frame read on the screen that lies wholly outside it).
  bool FrameRead = false;

  TFPReaderGif();

  // The 13 bytes at the position begin "GIF87a" or "GIF89a"; the position
  // is put back whatever was read.
  bool InternalCheck(TStream* stream) override;
  bool CheckHeader(TStream* stream) { return InternalCheck(stream); }
  // Reads the file from its start and decodes the first frame (only its
  // part on the logical screen when ClipToScreen is set). Afterwards
  // the stream stands after the first frame's image data, so that the next
  // ReadFrameBitmap or SkipToNextFrame reads the second frame's extensions
  // with it; the fields describe the first frame.
  void InternalRead(TStream* stream, TRef<TDirectBitmap>& bitmap) override;
  void ReadFirstFrame(TStream* stream, TRef<TDirectBitmap>& bitmap) { InternalRead(stream, bitmap); }
  // Decodes the next frame from the current position into a new bitmap;
  // false (bitmap nil) at the trailer, at the end of the data, or when the
  // frame cannot be decoded.
  bool ReadFrameBitmap(TStream* stream, TRef<TDirectBitmap>& bitmap);
  // ReadFrameBitmap keeping only the part of the frame on the logical
  // screen: the bitmap covers FrameRectOnScreen, and is nil (the answer
  // still true) when the frame lies wholly outside the screen.
  bool ReadFrameOnScreen(TStream* stream, TRef<TDirectBitmap>& bitmap);
  // The current frame's rectangle clipped to the logical screen, in screen
  // coordinates (empty when nothing of it is on the screen).
  TRect FrameRectOnScreen() const;
  // Moves past the next frame without decoding it; the descriptor, graphic
  // control and transparency fields describe it. False at the trailer or
  // the end of the data.
  bool SkipToNextFrame(TStream* stream);

  // The current frame's delay in hundredths of a second and its disposal
  // method (bits 2-4); 0 without a graphic control extension.
  int32_t Delay() const { return GraphicControlSeen ? GraphicControl.DelayTime : 0; }
  int32_t Disposal() const { return GraphicControlSeen ? (GraphicControl.Packed >> 2) & 7 : 0; }

  void Dispose() override;

 private:
  // The introducer of the next block ("," or ";" or "!" after handling one
  // extension), or kEndOfData when no byte is left.
  int32_t ReadBlock(TStream* stream);
  void ReadExtension(TStream* stream, uint8_t label);
  void ReadApplicationExtension(TStream* stream);
  void ReadDescriptorAndPalette(TStream* stream);
  void ReadPalette(TStream* stream, TFPPalette& palette, int32_t count);
  void RestoreSavedColor();
  // Transparent and TransparentIndex of the current frame, from the header
  // and the frame's graphic control extension.
  void SetFrameTransparency();
  // False for a frame 0 wide or high, or larger than dataBytes of image
  // data could fill; raises for a bad signature or a frame above the size
  // limits.
  bool SetupFrame(int64_t dataBytes);
  // Reads the blocks up to the next frame and sets it up; false at the
  // trailer, the end of the data or a frame SetupFrame refuses.
  bool NextFrameHeader(TStream* stream);
  // Decodes the current frame's image data row by row (interlaced frames
  // in their four passes), one row of indices at a time, and stores the
  // part whose top-left pixel is (x0, y0) of the frame as CurrentPalette
  // colours into part (nil: nothing kept); false when the data fails.
  bool DecodeFrameInto(TStream* stream, TDirectBitmap* part, int32_t x0, int32_t y0);
  // Decodes the current frame into a new bitmap of its part on the logical
  // screen (nil when nothing of it lies there), or of the whole frame.
  bool DecodeFrameOnScreen(TStream* stream, TRef<TDirectBitmap>& bitmap);
  bool DecodeWholeFrame(TStream* stream, TRef<TDirectBitmap>& bitmap);
  void ResetFrameState();

  // The palette whose entry SavedColor came from, and that entry; nil when
  // the current frame changed nothing.
  TFPPalette* savedPalette_ = nullptr;
  uint8_t savedIndex_ = 0;

  // Read-ahead of SkipToNextFrame, kept across calls.
  std::vector<uint8_t> skipBuffer_;
  int64_t skipBufferStart_ = 0;
  int64_t skipBufferLength_ = 0;
};
