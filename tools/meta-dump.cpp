// meta-dump IN.jpg
//
// Prints the EXIF values of a JPEG picture as Name=value lines, one per field
// of TExif in its declared order, then its IPTC datasets as
// record:dataset=text lines in file order, so that they can be set beside
// `exiftool -n -EXIF:all -IPTC:all IN.jpg`. Inside a text, line breaks are
// written as \n, other control characters as \xHH, backslashes as \\.
// Exit status: 0 read, 1 usage, 2 IN unreadable, 3 the metadata is damaged
// (what was read before the damage is printed all the same).
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "ToolFiles.h"
#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovString.h"
#include "imaging/JpegExif.h"
#include "imaging/VodrExifIPTC.h"
#include "imaging/VodrExifJpegUtils.h"

namespace {

std::string Escaped(const String& text) {
  std::string out;
  for (char c : ToUTF8(text)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out.push_back(kHex[(c >> 4) & 0xF]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void Line(const char* name, const String& value) { std::printf("%s=%s\n", name, Escaped(value).c_str()); }
void Line(const char* name, int64_t value) { std::printf("%s=%s\n", name, FormatInt(value).c_str()); }

void PrintExif(const TExif& e) {
  Line("ImageDescription", e.ImageDescription);
  Line("Make", e.Make);
  Line("Model", e.Model);
  Line("Orientation", e.Orientation);
  Line("OrientationText", e.OrientationText);
  Line("Copyright", e.Copyright);
  Line("Valid", e.Valid ? 1 : 0);
  Line("DateTime", e.DateTime);
  Line("DateTimeOriginal", e.DateTimeOriginal);
  Line("DateTimeDigitized", e.DateTimeDigitized);
  Line("UserComment", e.UserComment);
  Line("ExposureTime", e.ExposureTime);
  Line("FocalLength", e.FocalLength);
  Line("FNumber", e.FNumber);
  Line("ShutterSpeed", e.ShutterSpeed);
  Line("Aperture", e.Aperture);
  Line("MaxAperture", e.MaxAperture);
  Line("ExposureProgram", e.ExposureProgram);
  Line("ExposureProgramText", e.ExposureProgramText);
  Line("ExifImageWidth", e.ExifImageWidth);
  Line("ExifImageHeight", e.ExifImageHeight);
  Line("XResolution", e.XResolution);
  Line("YResolution", e.YResolution);
  Line("MeteringMode", e.MeteringMode);
  Line("MeteringModeText", e.MeteringModeText);
  Line("LightSource", e.LightSource);
  Line("LightSourceText", e.LightSourceText);
  Line("Flash", e.Flash);
  Line("FlashText", e.FlashText);
  Line("ISOSpeed", e.ISOSpeed);
  Line("Software", e.Software);
  Line("Artist", e.Artist);
  Line("CompressedBitsPerPixel", e.CompressedBitsPerPixel);
}

void PrintIptc(const TIPTCData& data) {
  for (int32_t record = 1; record <= 9; ++record) {
    const TIPTCSection* section = data.Section(record);
    for (int32_t i = 0; i < section->Count(); ++i) {
      const TIPTCTag* tag = section->Tag(i);
      std::printf("%d:%d=%s\n", record, tag->ID(), Escaped(tag->AsString()).c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc != 2) {
    std::fprintf(stderr, "usage: meta-dump IN.jpg\n");
    return 1;
  }
  std::string bytes, why;
  if (!toolfiles::ReadInputFile(argv[1], bytes, why)) {
    std::fprintf(stderr, "meta-dump: %s\n", why.c_str());
    return 2;
  }
  TRef<TMemoryStream2> stream = MakeRef<TMemoryStream2>();
  try {
    stream->SetSize(static_cast<int64_t>(bytes.size()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "meta-dump: %s\n", e.what());
    return 2;
  }
  stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));

  int status = 0;
  TExif exif;
  try {
    exif.ReadFromStream(stream.Get());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "meta-dump: EXIF: %s\n", e.what());
    status = 3;
  }
  PrintExif(exif);

  TRef<TIPTCData> iptc = MakeRef<TIPTCData>();
  try {
    stream->SetPosition(0);
    iptc->LoadFromJPEG(stream.Get());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "meta-dump: IPTC: %s\n", e.what());
    status = 3;
  }
  PrintIptc(*iptc);
  return status;
}
