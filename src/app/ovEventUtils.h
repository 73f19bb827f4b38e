// Notifier items: observers that an event list tells about every queued
// event before and after its handlers run, the chain that holds them, and
// the marker payload that no notifier hears about.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"

// An observer of queued events: Notify(0, id, data) before and
// Notify(1, id, nil) after each dispatch. A chain does not own its items.
class TNotifyItem : public TRefObject {
 public:
  virtual void Notify(int32_t kind, uint32_t eventID, TRefObject* data) = 0;
  TNotifyItem* Next = nullptr;
  // Given when attached; later notifiers have greater ids.
  int32_t ID = 0;
};

class TCallbackNotifyItem : public TNotifyItem {
 public:
  using TCallback = std::function<void(int32_t kind, uint32_t eventID, TRefObject* data)>;
  // Calls Callback when it is assigned.
  void Notify(int32_t kind, uint32_t eventID, TRefObject* data) override;
  TCallback Callback;
};

// Marker class of an event payload for which no notifier is called.
class TSilentData : public TRefObject {};

// Puts item at the head of the chain and gives it the next notifier id
// (process-wide, from 1, never reused). A nil item is an assertion failure.
// Owner thread only: neither the chain nor the id counter is locked.
void AttachNotifyItem(TNotifyItem* item, TNotifyItem*& chainHead);
// Unlinks item and clears its link; false when it is not in the chain.
bool DetachNotifyItem(TNotifyItem* item, TNotifyItem*& chainHead);
