// Reading composite descriptions back in tests: one line per description
// that names every item with its place and fades, so expectations read as
// the layout they check.
#pragma once

#include <string>

#include "foundation/ovString.h"
#include "media/ovCompositeClasses.h"

namespace music_testing {

// "Main" duration, then per item "name@timeline+begin/duration" and its
// fades as "[t:v t:v]".
inline std::string Layout(const String& description) {
  TRef<TCompositeParams> p = MakeRef<TCompositeParams>();
  p->LoadFromText(description);
  std::string s = std::to_string(p->Duration);
  for (int32_t i = 0; i < p->Count(); ++i) {
    const TCompositeItem* item = p->GetItem(i);
    s += " | " + ToUTF8(item->FileName) + "@" + std::to_string(item->TimeLine) + "+" +
         std::to_string(item->BeginTime) + "/" + std::to_string(item->Duration);
    for (int32_t f = 0; f < item->Fades->Count(); ++f) {
      s += " [";
      const TVolumeParams* fade = item->Fades->GetFade(f);
      for (int32_t k = 0; k < fade->Count(); ++k) {
        if (k) s += " ";
        s += std::to_string(fade->Points[static_cast<size_t>(k)].Time) + ":" +
             std::to_string(fade->Points[static_cast<size_t>(k)].Volume);
      }
      s += "]";
    }
  }
  return s;
}

}  // namespace music_testing
