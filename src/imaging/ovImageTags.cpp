/*
 * Hands a new tag to its picture's store.
 */
#include "imaging/ovImageTags.h"

#include "imaging/ovImage.h"

TTilesTag::TTilesTag(TBitmapStore* store) {
  // The fields still hold their defaults here.
  if (store) store->Add(TRef<TRefObject>(this));
}
