// The playback engine's base: it reports to the window that hosts it only
// through numbered host events. Each report is packed into a
// TVekEventData, posted to the host's event list (the application object)
// under the engine's one event id, and routed on the GUI thread to one of
// the three host callbacks. Position reports carry the sequence number of
// the seek request they answer, so that a position computed before the
// latest seek never reaches the host.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "app/ovEventList.h"
#include "app/ovVekThreads.h"
#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "imaging/ovBitmap.h"

class TCustomVekEngine;
class TIniList;

// The engine's host event numbers.
enum : int32_t {
  vekEventFirstFrame = 1,  // no payload
  vekEventPosition = 2,    // request sequence, position ms, duration ms, finished (0/1)
  vekEventCommand = 12,    // action code, action parameter; Obj: TStrValue with the text, when not empty
  vekEventSnapshot = 14,   // Obj: the picture (TImage)
  vekEventLayout = 17,     // width, height, mode (0 full screen, 1 bordered, 2 borderless)
};

// Window modes of host event 17.
enum : int32_t { vwmFullScreen = 0, vwmBordered = 1, vwmBorderless = 2 };

// The window mode a show's section "Main" asks for (host event 17), and the
// size that goes with it: "opt_scr_full" (default 1) of 1 gives the primary
// screen's size and full screen; any other value a window of
// "opt_scr_width" x "opt_scr_height" (each defaulting to the size passed
// in), without a border unless "opt_withoutborder" (default true) is off.
// The viewer and the engine both ask it.
int32_t GetShowWindowMode(TIniList* main, TSize& size);

// The numbers, each as decimal text followed by one blank.
String SlideNumbersText(const int32_t* numbers, int32_t count);

// One host event.
class TVekEventData : public TRefObject {
 public:
  // Copies the ints; obj passes in with the caller's reference.
  TVekEventData(int32_t eventNo, std::initializer_list<int32_t> ints, TRef<TRefObject> obj, bool ownsObj);
  TVekEventData(int32_t eventNo, std::vector<int32_t> ints, TRef<TRefObject> obj, bool ownsObj);
  void Dispose() override;

  int32_t EventNo = 0;
  std::vector<int32_t> Ints;
  // Held while the event data lives; the host adds a reference of its own
  // (or moves it out) to keep it.
  TRef<TRefObject> Obj;
  // Whether Obj was handed over by the poster (kept for the host's
  // information: the event data holds its own reference either way).
  bool OwnsObj = false;
};

// The text of a command event (event 12).
class TStrValue : public TRefObject {
 public:
  explicit TStrValue(String value) : Value(std::move(value)) {}
  String Value;
};

class TCustomVekEngine : public TVekThread {
 public:
  using TFirstFrameEvent = std::function<void(TCustomVekEngine* engine)>;
  using TPositionEvent =
      std::function<void(TCustomVekEngine* engine, int32_t positionMs, int32_t durationMs, bool finished)>;
  using TEngineEvent = std::function<void(TCustomVekEngine* engine, TVekEventData* data)>;

  // host must not be nil (assertion). Allocates the engine's event id on
  // the host and registers the dispatcher on it. The worker is not started.
  explicit TCustomVekEngine(TPostEventList* host);
  // Removes the dispatcher from the host (the id is not given back), then
  // the worker clean-up.
  void Dispose() override;

  // Posts the event to the host; never blocks. False when the host refused
  // it (it is shutting down).
  bool PostHostEvent(int32_t eventNo, std::vector<int32_t> ints, TRef<TRefObject> obj = nullptr,
                     bool ownsObj = false);
  // Event 12 for an action the engine leaves to the host: the text travels
  // as a TStrValue, and an empty text as no object.
  bool PostCommandEvent(int32_t action, int32_t param, const String& text);
  // The sequence number of a new seek request (the first is 1).
  int32_t NextRequestSeq();

  // On the GUI thread, from the host's event list.
  void DispatchHostEvent(TRefObject* sender, uint32_t id, TRefObject* data);

  TPostEventList* Host() const noexcept { return host_.Get(); }
  uint32_t HostEventID() const noexcept { return hostEventID_; }
  int32_t RequestSeq() const noexcept { return requestSeq_; }

  // Set by the host right after creating the engine.
  TFirstFrameEvent OnFirstFrame;
  TPositionEvent OnPosition;
  TEngineEvent OnEvent;

 private:
  TRef<TPostEventList> host_;
  uint32_t hostEventID_ = 0;
  int32_t requestSeq_ = 0;
};
