// Object text: the same bytes read as a whole text stream and as the
// escaped one-line form; both answer false for what they refuse.
#include "foundation/ovByteString.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SetUpOnce();
  try {
    TRef<TIniFile> ini = MakeRef<TIniFile>();
    TRef<TMemoryStream> s = fuzz::StreamOf(data, size);
    if (ini->LoadFromStream(s.Get())) TIniFile::SaveToBytes(ini.Get());
    TRef<TIniFile> line = MakeRef<TIniFile>();
    line->LoadFromBytes(TByteString(std::string_view(reinterpret_cast<const char*>(data), size)));
  } catch (const Exception&) {
  }
  return 0;
}
