#include "imaging/ovImageTags.h"

#include "imaging/ovImage.h"

TTilesTag::TTilesTag(TBitmapStore* store) {
  if (store) {
    AddRef();
    store->Add(TRef<TRefObject>::Adopt(this));
  }
}
