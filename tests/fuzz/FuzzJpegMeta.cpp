// The EXIF reader and the IPTC reader over one JPEG file.
#include "foundation/ovException.h"
#include "fuzz/FuzzCommon.h"
#include "imaging/JpegExif.h"
#include "imaging/VodrExifIPTC.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SetUpOnce();
  TRef<TMemoryStream> s = fuzz::StreamOf(data, size);
  try {
    TExif exif;
    exif.ReadFromStream(s.Get());
  } catch (const Exception&) {
  }
  try {
    TRef<TIPTCData> iptc = MakeRef<TIPTCData>();
    s->SetPosition(0);
    iptc->LoadFromJPEG(s.Get());
    std::vector<String> list;
    iptc->GetTagValue(list, 25);
    iptc->DateCreated();
  } catch (const Exception&) {
  }
  return 0;
}
