// Event handler lists: a TEvents list belongs to one sender and maps numeric
// event codes to handler objects. Firing a code calls every handler
// registered for it, the most recent registration first, synchronously on
// the calling thread. A handler may sit in many lists under many codes; when
// it is disposed it leaves all of them, so no list keeps a dangling handler.
//
// Handlers may register and unregister handlers (themselves included) while
// a code is being fired: a registration removed before its turn is skipped,
// one added during the firing is not visited by it. This holds for nested
// firing of the same list too.
//
// Lists and handlers are used from one thread; nothing is locked.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "foundation/SysObj.h"

class TEvents;

class TEventHandler : public TRefObject {
 public:
  // Leaves every list it is registered in (each list's Changed is called
  // after each removal), then the inherited Dispose.
  void Dispose() override;

  // Called for every registration of a fired code; tag is the one given at
  // registration. Does nothing here; descendants switch on the tag.
  virtual void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data);

 private:
  friend class TEvents;
  // Head of the chain of this handler's registrations (newest first).
  TEvents* firstList_ = nullptr;
  int32_t firstLink_ = -1;
};

class TEvents : public TRefObject {
 public:
  // sender is handed to every handler and is not owned. A bucket count below
  // 1 counts as 1.
  TEvents(TRefObject* sender, int32_t bucketCount);

  // Removes all registrations (without Changed), then the inherited Dispose.
  void Dispose() override;

  // Called after registrations were added or removed; empty here.
  virtual void Changed() {}

  // Registers handler for code with the code itself as tag.
  void AddHandler(int32_t code, TEventHandler* handler);
  // AddHandler for every code, in order.
  void AddHandlers(std::initializer_list<int32_t> codes, TEventHandler* handler);
  // The general registration. A nil handler is an assertion failure.
  void AddTaggedHandler(int32_t code, int32_t tag, TEventHandler* handler);

  // Removes the most recent registration of handler for code; true when
  // there was one (Changed is then called).
  bool RemoveHandler(int32_t code, TEventHandler* handler);
  // Removes every registration of handler in this list; when there was any,
  // Changed is called once and the result is true.
  bool RemoveHandlerObject(TEventHandler* handler);

  // Calls HandleEvent(sender, tag, data) of every handler registered for
  // code, the most recent first; true when code had a registration. A list
  // without a sender is an assertion failure. The list and each handler are
  // kept alive while they are in use, so a handler may release the list's
  // other holders or itself.
  bool Fire(int32_t code, TRefObject* data);

  TRefObject* GetSender() const noexcept { return sender_; }
  int32_t BucketCount() const noexcept { return static_cast<int32_t>(buckets_.size()); }
  // Number of registrations (for tests and diagnostics).
  int32_t HandlerCount() const noexcept { return used_; }
  // Size of the links array, which grows and never shrinks.
  int32_t LinkCapacity() const noexcept { return static_cast<int32_t>(links_.size()); }

 private:
  friend class TEventHandler;

  // The code of a free link.
  static constexpr int32_t kFreeCode = int32_t(0x80000001u);

  struct TLink {
    int32_t Code = kFreeCode;
    int32_t Tag = 0;
    TEventHandler* Handler = nullptr;
    // Bucket chain (newest first); Next also chains the free links.
    int32_t Next = -1;
    int32_t Prev = -1;
    // The handler's registration chain, across lists.
    TEvents* PrevList = nullptr;
    int32_t PrevLink = -1;
    TEvents* NextList = nullptr;
    int32_t NextLink = -1;
  };

  // One running Fire; nested firings of the list form a stack on the
  // C++ stack, and removing a link moves every cursor that points at it.
  struct TFireFrame {
    int32_t Code;
    int32_t Cursor;  // the link to visit next, -1 for none
    TFireFrame* Outer;
  };

  size_t BucketOf(int32_t code) const noexcept {
    return static_cast<uint32_t>(code) % static_cast<uint32_t>(buckets_.size());
  }
  // The first (most recent) link of code, or -1.
  int32_t Lookup(int32_t code);
  // The next older link of the same code in the bucket after link i, or -1.
  int32_t NextSameCode(int32_t i) const noexcept;
  int32_t TakeFreeLink();
  void Unregister(int32_t i, bool notify);

  TRefObject* sender_;  // not owned
  std::vector<TLink> links_;
  int32_t firstFree_ = -1;
  // Per bucket, the index of its newest link, -1 when empty.
  std::vector<int32_t> buckets_;
  int32_t used_ = 0;
  TFireFrame* firing_ = nullptr;
  // One-entry lookup cache: the code and its first link (-1: empty).
  int32_t cachedCode_ = 0;
  int32_t cachedLink_ = -1;
};
