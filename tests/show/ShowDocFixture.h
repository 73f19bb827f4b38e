// Small show documents for the property tests: a text of object blocks read
// into a document, and the first object of it.
#pragma once

#include <string>

#include "foundation/ovIni.h"
#include "show/ovVekObjectProps.h"

namespace show_testing {

struct TDoc {
  TRef<TIniFile> File = MakeRef<TIniFile>();
  TIniList* Root = nullptr;

  explicit TDoc(const std::string& text) {
    File->LoadFromText(text);
    Root = TIniList::FirstObject(File.Get());
  }
};

// A property object loaded from text with the given slide duration.
inline TRef<TVekObjectProps> LoadProps(const TDoc& doc, int32_t duration, int32_t prevEnd = 0, int32_t nextLength = 0) {
  TRef<TVekObjectProps> props = MakeRef<TVekObjectProps>();
  props->Load(doc.Root, {duration, prevEnd, nextLength});
  return props;
}

// A key frame block.
inline std::string Key(const std::string& body) { return "object k:KeyPoint\n" + body + "end\n"; }

// A modifier block.
inline std::string Mod(const std::string& body) { return "object m:Mod\n" + body + "end\n"; }

}  // namespace show_testing
