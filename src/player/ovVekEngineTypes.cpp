/*
 * Builds the base that playback engines share for talking to their host. The constructor takes an
 * event id from the host and registers DispatchHostEvent on it; Dispose undoes the registration.
 * PostCommandEvent goes through PostHostEvent, which wraps the data in a TVekEventData and queues
 * it under that id, and the dispatcher later picks a callback by event number. Two helpers read a
 * show's window mode and turn numbers into text.
 */
#include "player/ovVekEngineTypes.h"

#include <string>

#include "app/udScreen.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"

int32_t GetShowWindowMode(TIniList* main, TSize& size) {
  if (TIniItem::AsInteger(TIniList::FindItem(main, u"opt_scr_full"), 1) == 1) {
    const TScreen::TScreenSize s = Screen()->ScreenSize();
    size = {s.Width, s.Height};
    return vwmFullScreen;
  }
  // Both defaults are read from size before the assignment overwrites it, so a missing option
  // keeps the caller's value for that side.
  size = {TIniItem::AsInteger(TIniList::FindItem(main, u"opt_scr_width"), size.Width),
          TIniItem::AsInteger(TIniList::FindItem(main, u"opt_scr_height"), size.Height)};
  return TIniList::ReadItemBool(main, u"opt_withoutborder", true) ? vwmBorderless : vwmBordered;
}

String SlideNumbersText(const int32_t* numbers, int32_t count) {
  String text;
  // {3, 12} gives "3 12 " with the trailing blank; a count of zero gives an empty text.
  for (int32_t i = 0; i < count; ++i) text += FromASCII(std::to_string(numbers[i])) + u" ";
  return text;
}

TVekEventData::TVekEventData(int32_t eventNo, std::initializer_list<int32_t> ints, TRef<TRefObject> obj,
                             bool ownsObj)
    : TVekEventData(eventNo, std::vector<int32_t>(ints), std::move(obj), ownsObj) {}

TVekEventData::TVekEventData(int32_t eventNo, std::vector<int32_t> ints, TRef<TRefObject> obj, bool ownsObj)
    : EventNo(eventNo), Ints(std::move(ints)), Obj(std::move(obj)), OwnsObj(ownsObj) {}

void TVekEventData::Dispose() {
  Obj.Reset();
  TRefObject::Dispose();
}

TCustomVekEngine::TCustomVekEngine(TPostEventList* host) : TVekThread(u"TVekEngine") {
  OV_ASSERT(host != nullptr, u"Assertion failed");
  host_ = TRef<TPostEventList>(host);
  hostEventID_ = host->AllocEventID();
  host->AddHandler(hostEventID_, TEventMethod::Of<&TCustomVekEngine::DispatchHostEvent>(this));
}

void TCustomVekEngine::Dispose() {
  if (host_) {
    // The handler was registered with a bare pointer to this engine, so it has to go before the
    // engine does. Once host_ is reset, PostHostEvent returns false.
    host_->RemoveHandler(hostEventID_, TEventMethod::Of<&TCustomVekEngine::DispatchHostEvent>(this));
    host_.Reset();
  }
  TVekThread::Dispose();
}

bool TCustomVekEngine::PostHostEvent(int32_t eventNo, std::vector<int32_t> ints, TRef<TRefObject> obj,
                                     bool ownsObj) {
  if (!host_) return false;
  auto data = MakeRef<TVekEventData>(eventNo, std::move(ints), std::move(obj), ownsObj);
  return host_->PostEvent(hostEventID_, std::move(data));
}

bool TCustomVekEngine::PostCommandEvent(int32_t action, int32_t param, const String& text) {
  TRef<TRefObject> obj;
  if (!text.empty()) obj = MakeRef<TStrValue>(text);
  // Worked out before the move in the next statement empties obj.
  const bool owns = obj != nullptr;
  return PostHostEvent(vekEventCommand, {action, param}, std::move(obj), owns);
}

int32_t TCustomVekEngine::NextRequestSeq() {
  // Wraps like the 32-bit counter it is instead of overflowing.
  requestSeq_ = static_cast<int32_t>(static_cast<uint32_t>(requestSeq_) + 1u);
  return requestSeq_;
}

void TCustomVekEngine::DispatchHostEvent(TRefObject*, uint32_t id, TRefObject* data) {
  if (id != hostEventID_ || data == nullptr) return;
  auto* event = static_cast<TVekEventData*>(data);
  switch (event->EventNo) {
    case vekEventFirstFrame:
      if (OnFirstFrame) OnFirstFrame(this);
      break;
    case vekEventPosition: {
      // A short payload cannot carry a current sequence.
      if (!OnPosition || event->Ints.size() < 4 || event->Ints[0] != requestSeq_) break;
      OnPosition(this, event->Ints[1], event->Ints[2], event->Ints[3] != 0);
      break;
    }
    default:
      if (OnEvent) OnEvent(this, event);
      break;
  }
}
