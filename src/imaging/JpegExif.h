// Reads a fixed set of EXIF values (camera, exposure, dates, orientation,
// comment) from the APP1 segment of a JPEG picture into texts and numbers,
// with readable names for the enumerated values. The text macros of a show
// read it.
#pragma once

#include <cstdint>

#include "foundation/ovStream.h"
#include "foundation/ovString.h"

class TExif {
 public:
  TExif() = default;

  // Clears every field, then reads from the start of the stream. A stream
  // without an EXIF APP1 segment leaves the fields cleared and Valid false
  // without raising; an EXIF structure whose offsets or counts lead past the
  // end of the stream raises EStreamReadError.
  void ReadFromStream(TStream* stream);
  void Clear() { *this = TExif(); }

  String ImageDescription;
  String Make;
  String Model;
  uint8_t Orientation = 0;
  String OrientationText;
  String Copyright;
  // An EXIF APP1 segment was found.
  bool Valid = false;
  String DateTime;
  String DateTimeOriginal;
  String DateTimeDigitized;
  String UserComment;
  String ExposureTime;  // fraction and " seconds"
  String FocalLength;   // fraction and " mm"
  String FNumber;
  String ShutterSpeed;  // "1/N seconds" from the APEX value
  String Aperture;
  String MaxAperture;
  uint8_t ExposureProgram = 0;
  String ExposureProgramText;
  int32_t ExifImageWidth = 0;
  int32_t ExifImageHeight = 0;
  int32_t XResolution = 0;  // numerator only
  int32_t YResolution = 0;
  uint8_t MeteringMode = 0;
  String MeteringModeText;
  uint8_t LightSource = 0;
  String LightSourceText;
  uint8_t Flash = 0;
  String FlashText;
  uint16_t ISOSpeed = 0;
  String Software;
  String Artist;
  String CompressedBitsPerPixel;
};

// The readable names of the enumerated values.
String ExifOrientationText(uint8_t value);
String ExifExposureProgramText(uint8_t value);
String ExifMeteringModeText(uint8_t value);
String ExifLightSourceText(uint8_t value);
String ExifFlashText(uint8_t value);

// The text forms of a rational; a zero denominator gives an empty text.
// Two decimals, one trailing "0" dropped (5.60 gives 5.6, 4.00 gives 4.0).
String ExifDecimalText(uint32_t numerator, uint32_t denominator);
// Reduced to 1/N where the numerator divides the denominator; a denominator
// of exactly 1000000 gives "0".
String ExifFractionText(uint32_t numerator, uint32_t denominator);
// "1/N seconds" with N = 2^(APEX value) rounded; empty between 16000 and
// 65535, "1 seconds" from 65535 on. The value is read unsigned.
String ExifShutterSpeedText(uint32_t numerator, uint32_t denominator);
