#include "app/ovClipbrd.h"

TClipboardPictures* ClipboardPictures = nullptr;
TClipbrd* Clipboard = nullptr;

TClipbrd::TClipbrd() : TEvents(this, 16) {
  pollTimer_.Interval = 100;
  pollTimer_.OnTimer = [this](TRefObject* sender) { TimerTick(sender); };
}

void TClipbrd::InitSequence() { lastSequence_ = SequenceNumber() - 1; }

void TClipbrd::Dispose() {
  pollTimer_.Stop();
  TEvents::Dispose();
}

bool TClipbrd::CheckChange() {
  const int32_t sequence = SequenceNumber();
  if (sequence == lastSequence_) return false;
  lastSequence_ = sequence;
  if (DeferredEvents) {
    changePending_ = true;
    pollTimer_.SetEnabled(true);
  } else {
    Fire(kClipboardChanged, nullptr);
  }
  return true;
}

void TClipbrd::RequestCheck() {
  checkRequested_ = true;
  pollTimer_.SetEnabled(true);
}

void TClipbrd::SetText(StringView text) {
  DoSetText(text);
  RequestCheck();
}

bool TClipbrd::SetImage(TRefObject* image) {
  int32_t width = 0, height = 0;
  if (image == nullptr || ClipboardPictures == nullptr ||
      !ClipboardPictures->ImageSize(image, width, height) || width < 1 || height < 1)
    return false;
  const int32_t before = lastSequence_;
  DoSetImage(image);
  RequestCheck();
  // The write is seen by the check on the next tick; compare with the
  // system's number now.
  return SequenceNumber() != before;
}

void TClipbrd::TimerTick(TRefObject*) {
  TRef<TClipbrd> keep(this);
  bool pending = changePending_;
  changePending_ = false;
  if (checkRequested_) {
    // A change found now is announced once, in place of a pending one.
    checkRequested_ = false;
    const int32_t sequence = SequenceNumber();
    if (sequence != lastSequence_) {
      lastSequence_ = sequence;
      pending = true;
    }
  }
  if (pending) Fire(kClipboardChanged, nullptr);
  if (!changePending_ && !checkRequested_) pollTimer_.Stop();
}
