/*
 * Links notifier items into an intrusive chain whose head pointer belongs to the caller, with the
 * item attached last in front.
 */
#include "app/ovEventUtils.h"

#include "foundation/ovException.h"

namespace {
// Attaching happens on the owner thread only, as the chains themselves.
int32_t LastNotifierID = 0;
}  // namespace

void TCallbackNotifyItem::Notify(int32_t kind, uint32_t eventID, TRefObject* data) {
  if (Callback) Callback(kind, eventID, data);
}

void AttachNotifyItem(TNotifyItem* item, TNotifyItem*& chainHead) {
  OV_ASSERT(item != nullptr, u"AttachNotifyItem: no item");
  item->Next = chainHead;
  chainHead = item;
  item->ID = ++LastNotifierID;
}

bool DetachNotifyItem(TNotifyItem* item, TNotifyItem*& chainHead) {
  // Walks the link fields instead of the items, so that unlinking the first item updates the
  // caller's head pointer without a special case.
  for (TNotifyItem** link = &chainHead; *link; link = &(*link)->Next) {
    if (*link == item) {
      *link = item->Next;
      item->Next = nullptr;
      return true;
    }
  }
  return false;
}
