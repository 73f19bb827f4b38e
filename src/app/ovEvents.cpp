/*
 * Keeps event registrations as numbered links in one growing array per list, each link sitting in
 * two chains at once: the bucket of its code and the registrations of its handler, which may run
 * through several lists. Registering takes a link from the free list and puts it at the head of
 * both chains; removal ends in Unregister, which repairs both chains and every running Fire. Links
 * are named by index, since growing the array moves them in memory.
 */
#include "app/ovEvents.h"

#include <algorithm>

#include "foundation/ovException.h"

// ---- TEventHandler

void TEventHandler::Dispose() {
  while (TEvents* list = firstList_) list->Unregister(firstLink_, true);
  TRefObject::Dispose();
}

void TEventHandler::HandleEvent(TRefObject*, int32_t, TRefObject*) {}

// ---- TEvents

TEvents::TEvents(TRefObject* sender, int32_t bucketCount)
    : sender_(sender), buckets_(static_cast<size_t>(std::max(1, bucketCount)), -1) {}

void TEvents::Dispose() {
  for (int32_t i = 0; i < LinkCapacity(); ++i) {
    if (links_[size_t(i)].Code != kFreeCode) Unregister(i, false);
  }
  TRefObject::Dispose();
}

void TEvents::AddHandler(int32_t code, TEventHandler* handler) { AddTaggedHandler(code, code, handler); }

void TEvents::AddHandlers(std::initializer_list<int32_t> codes, TEventHandler* handler) {
  for (int32_t code : codes) AddHandler(code, handler);
}

int32_t TEvents::TakeFreeLink() {
  if (firstFree_ < 0) {
    const size_t old = links_.size();
    // Capacity goes 0, 4, 8, 16 and so on; the limit below keeps every index within int32_t.
    const size_t grown = old == 0 ? 4 : old * 2;
    OV_ASSERT(grown <= 0x40000000, u"Too many event handlers");
    links_.resize(grown);
    // The new links join the free list in index order.
    for (size_t i = old; i < grown; ++i) links_[i].Next = i + 1 < grown ? int32_t(i + 1) : -1;
    firstFree_ = int32_t(old);
  }
  const int32_t i = firstFree_;
  firstFree_ = links_[size_t(i)].Next;
  return i;
}

void TEvents::AddTaggedHandler(int32_t code, int32_t tag, TEventHandler* handler) {
  OV_ASSERT(handler != nullptr, u"Event handler is nil");
  OV_ASSERT(code != kFreeCode, u"Invalid event code");
  // The link is taken before any reference into links_ is formed, because taking it may resize the
  // array.
  const int32_t i = TakeFreeLink();
  TLink& link = links_[size_t(i)];
  link.Code = code;
  link.Tag = tag;
  link.Handler = handler;
  // Head of the bucket: Fire meets the newest registration first.
  int32_t& head = buckets_[BucketOf(code)];
  link.Prev = -1;
  link.Next = head;
  if (head >= 0) links_[size_t(head)].Prev = i;
  head = i;
  // Head of the handler's registrations.
  link.PrevList = nullptr;
  link.PrevLink = -1;
  link.NextList = handler->firstList_;
  link.NextLink = handler->firstLink_;
  if (link.NextList) {
    TLink& next = link.NextList->links_[size_t(link.NextLink)];
    next.PrevList = this;
    next.PrevLink = i;
  }
  handler->firstList_ = this;
  handler->firstLink_ = i;
  ++used_;
  // The new link is now the first of its code, so a cached older one would make Fire miss it.
  if (cachedLink_ >= 0 && cachedCode_ == code) cachedLink_ = -1;
  Changed();
}

int32_t TEvents::Lookup(int32_t code) {
  // Only hits are served from the cache: a code without handlers leaves cachedLink_ at -1 and its
  // bucket is walked again next time.
  if (cachedLink_ >= 0 && cachedCode_ == code) return cachedLink_;
  int32_t i = buckets_[BucketOf(code)];
  while (i >= 0 && links_[size_t(i)].Code != code) i = links_[size_t(i)].Next;
  cachedCode_ = code;
  cachedLink_ = i;
  return i;
}

int32_t TEvents::NextSameCode(int32_t i) const noexcept {
  const int32_t code = links_[size_t(i)].Code;
  int32_t j = links_[size_t(i)].Next;
  while (j >= 0 && links_[size_t(j)].Code != code) j = links_[size_t(j)].Next;
  return j;
}

void TEvents::Unregister(int32_t i, bool notify) {
  if (cachedLink_ == i) cachedLink_ = -1;
  // Must run before the link is cleared, as NextSameCode reads its code and successor. Nested
  // firings may all point at this link, so the whole stack of frames is checked.
  for (TFireFrame* f = firing_; f; f = f->Outer) {
    if (f->Cursor == i) f->Cursor = NextSameCode(i);
  }
  TLink& link = links_[size_t(i)];
  // Out of the bucket chain.
  int32_t& head = buckets_[BucketOf(link.Code)];
  // Prev is -1 just for the bucket's newest link, in which case the bucket head itself has to
  // move.
  if (link.Prev >= 0) {
    OV_ASSERT(links_[size_t(link.Prev)].Next == i, u"Event bucket chain broken");
    links_[size_t(link.Prev)].Next = link.Next;
  } else {
    OV_ASSERT(head == i, u"Event bucket chain broken");
    head = link.Next;
  }
  if (link.Next >= 0) {
    OV_ASSERT(links_[size_t(link.Next)].Prev == i, u"Event bucket chain broken");
    links_[size_t(link.Next)].Prev = link.Prev;
  }
  // Out of the handler's registrations.
  TEventHandler* handler = link.Handler;
  if (link.PrevList) {
    TLink& prev = link.PrevList->links_[size_t(link.PrevLink)];
    OV_ASSERT(prev.NextList == this && prev.NextLink == i, u"Event handler chain broken");
    prev.NextList = link.NextList;
    prev.NextLink = link.NextLink;
  } else {
    OV_ASSERT(handler->firstList_ == this && handler->firstLink_ == i, u"Event handler chain broken");
    handler->firstList_ = link.NextList;
    handler->firstLink_ = link.NextLink;
  }
  if (link.NextList) {
    TLink& next = link.NextList->links_[size_t(link.NextLink)];
    OV_ASSERT(next.PrevList == this && next.PrevLink == i, u"Event handler chain broken");
    next.PrevList = link.PrevList;
    next.PrevLink = link.PrevLink;
  }
  // Resetting the link gives it kFreeCode again, by which Dispose tells free links from used ones.
  link = TLink();
  link.Next = firstFree_;
  firstFree_ = i;
  --used_;
  if (notify) Changed();
}

bool TEvents::RemoveHandler(int32_t code, TEventHandler* handler) {
  for (int32_t i = buckets_[BucketOf(code)]; i >= 0; i = links_[size_t(i)].Next) {
    const TLink& link = links_[size_t(i)];
    // Buckets are shared, so the code is compared too: with 16 buckets, codes 5 and 21 both land
    // in bucket 5.
    if (link.Code == code && link.Handler == handler) {
      Unregister(i, true);
      return true;
    }
  }
  return false;
}

bool TEvents::RemoveHandlerObject(TEventHandler* handler) {
  if (!handler) return false;
  bool removed = false;
  TEvents* list = handler->firstList_;
  int32_t i = handler->firstLink_;
  while (list) {
    const TLink& link = list->links_[size_t(i)];
    // The successor is read first because Unregister clears the link. Links of other lists are
    // stepped over and stay registered.
    TEvents* nextList = link.NextList;
    const int32_t next = link.NextLink;
    if (list == this) {
      Unregister(i, false);
      removed = true;
    }
    list = nextList;
    i = next;
  }
  if (removed) Changed();
  return removed;
}

namespace {

// A reference held while the object is in use, unless it is already being
// disposed (count 0), when taking one would bring it back.
TRef<TRefObject> KeepAlive(TRefObject* obj) {
  return TRef<TRefObject>(obj && obj->RefCount() > 0 ? obj : nullptr);
}

}  // namespace

bool TEvents::Fire(int32_t code, TRefObject* data) {
  OV_ASSERT(sender_ != nullptr, u"Event list without sender");
  int32_t i = Lookup(code);
  if (i < 0) return false;
  const TRef<TRefObject> keepList = KeepAlive(this);
  TFireFrame frame{code, -1, firing_};
  firing_ = &frame;
  // Takes the frame off the stack even when a handler throws. It is declared after keepList, so
  // the list still exists when firing_ is written.
  struct TPop {
    TEvents* List;
    TFireFrame* Frame;
    ~TPop() { List->firing_ = Frame->Outer; }
  } pop{this, &frame};
  while (i >= 0) {
    // The cursor is set before the handler runs so that Unregister can move it. With A and then B
    // registered, B runs first with the cursor on A; if B removes A, the cursor becomes -1 and the
    // loop ends.
    frame.Cursor = NextSameCode(i);
    const TLink& link = links_[size_t(i)];
    if (link.Code == code) {
      TEventHandler* handler = link.Handler;
      // Tag and handler are copied out before the call, since a registration made by the handler
      // may reallocate links_ and leave link dangling.
      const int32_t tag = link.Tag;
      const TRef<TRefObject> keepHandler = KeepAlive(handler);
      handler->HandleEvent(sender_, tag, data);
    }
    // Read back only after keepHandler is gone, as that release may dispose the handler and
    // unregister the link that was next.
    i = frame.Cursor;
  }
  return true;
}
