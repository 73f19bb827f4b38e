// How crowded the hash chains of an object-text list are: what a lookup may
// have to walk past, whatever the names.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/ovByteString.h"
#include "foundation/ovIni.h"

namespace testing_ini {

// The most different names (case-insensitively) in one hash chain of list
// (not of the lists below it), counted up to one past most: a lookup walks
// one chain, so it passes at most this many names other than its own.
inline int32_t MostNamesInAChain(const TIniList* list, int32_t most) {
  int32_t found = 0;
  for (const TIniItem* chain : list->Buckets) {
    std::vector<const TIniItem*> names;
    for (const TIniItem* c = chain; c && static_cast<int32_t>(names.size()) <= most; c = c->HashNext)
      if (std::none_of(names.begin(), names.end(),
                       [&](const TIniItem* n) { return ByteStringCompareI(n->Name, c->Name) == 0; }))
        names.push_back(c);
    found = std::max(found, static_cast<int32_t>(names.size()));
  }
  return found;
}

}  // namespace testing_ini
