// BMP and DIB files in the loader registry (".bmp", ".dib"). Unlike the
// other loaders, the picture is decoded completely when the store is made:
// the store only wraps the decoded bitmap.
#pragma once

#include "imaging/SysImage.h"

// A store over the decoded picture for a stream the BMP reader accepts
// (all-zero 32-bit alpha read as opaque); nil with the position restored
// when it refuses the data or raises.
TRef<TBitmapStore> LoadBmpStore(TStream* stream, const String& fileName, bool ownsStream,
                                const TImageLoadCallback& loadCallback);
