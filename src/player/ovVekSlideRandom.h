// Which document section describes the slide at a given position of a show,
// through one order list per project file shared by every show opened with
// that "ProjectFilePath", and the random-key shuffle of the music play list.
//
// Nothing in the player reorders a slide order: a list starts as the
// identity, so the slide at position N is always described by the section
// "Slide" + (N + 1). A list is made once per project path with the entries
// the document describes and is never changed afterwards, so readers on any
// thread need no lock; positions past its end answer the identity without
// growing it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"

class TIniFile;
class TIniList;

// One position of an order list.
struct TPair {
  int32_t SlideIndex = 0;  // 0-based number of the slide section shown here
  int32_t Key = 0;         // random sort key; 0 until a shuffle sets it
};

class TSlideRandomList : public TRefObject {
 public:
  // "Main" must exist (assertion). One entry per slide of "opt_slidescount"
  // of "Times", but never more than the document has entries to describe
  // slides with (keys of "Times" plus sections), so a huge count costs
  // nothing.
  explicit TSlideRandomList(TIniList* document);

  // Read-only after construction.
  const std::vector<TPair>& Pairs() const { return pairs_; }
  // The section number (0-based) of position n: the identity past the end.
  int32_t SlideIndexAt(int32_t n) const;

 private:
  std::vector<TPair> pairs_;
};

// The order list of the document's "ProjectFilePath" ("Main"), made on first
// request and kept for the life of the process; nil when the document names
// no project path. The registry keeps the list.
TSlideRandomList* FindSlideOrder(TIniList* document);

// The section of the slide at position n (0-based), looked up without regard
// to case; nil when the document has no such section or n is negative. The
// document is required (assertion).
TIniList* GetSlideSection(TIniList* document, int32_t n);

// Gives every item a random key in 0 .. 999999 and sorts the items by it
// (a selection sort: equal keys keep no particular order). Draws from a
// generator of its own, seeded from the tick on every call.
void ShuffleByRandomKeys(TPair* items, int32_t count);
