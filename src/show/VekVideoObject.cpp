/*
 * Plays a video file as an object on a slide: it opens the file, works out which moment belongs to
 * the slide's time, and draws the decoded frame with border, shadow, chroma key and colour
 * conversion. TVekVideo finds or makes a TExtractorWrapper by key, and objects with the same key
 * share its extractor and current frame. A TVideoClip2, where there is one, supplies the times and
 * speed in place of the object's own. Draw takes a frame from the wrapper and ReleaseResources
 * gives it back; the wrapper counts the holders, so takes and releases have to balance.
 */
#include "show/VekVideoObject.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string_view>

#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/ovLog.h"
#include "foundation/ovNumeric.h"
#include "imaging/ovPropUtils.h"
#include "show/ColorGradeGenerator.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekSlide.h"
#include "show/ovVekUtils.h"

namespace in_VekVideoObject {

String DecimalText(int64_t value) { return FromUTF8(FormatInt(value)); }

void Log(const String& text) {
  if (LogWriteHookVar) LogWriteHookVar(text);
}

// A number read from the document: NaN is no value at all.
double NumberOr(double x, double def) { return std::isnan(x) ? def : x; }

// Playing speeds that mean nothing (0, negative, NaN, infinite) play at 1.
double ValidMultiplier(double x) { return x > 0 && std::isfinite(x) ? x : 1; }

// A duration asked for: below 0 or past the source's length, the length.
double CheckedDuration(double x, double sourceDuration) {
  // NaN counts as 0, not as the full length. For a source of 8000 ms, -1 and 9000 both give 8000,
  // while 0 stays 0; for a length of 0 the result is 0.
  x = NumberOr(x, 0);
  return x < 0 || x > sourceDuration ? sourceDuration : x;
}

// A start position in the file: outside [0, length], 0.
double CheckedStart(double x, double sourceDuration) { return x >= 0 && x <= sourceDuration ? x : 0; }

// Strips spaces and tabs. The result points into the caller's text, which has to outlive it.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

template <class F>
void ForEachVideo(TVekObject* object, const F& f) {
  // Callers pass GetSlide() directly, so an object outside a slide arrives here as null.
  if (!object) return;
  if (auto* v = dynamic_cast<TVekVideo*>(object)) f(v);
  for (const TRef<TVekObject>& c : object->Children) ForEachVideo(c.Get(), f);
}

// Atomic because wrappers can be made by several loaders at once; the number is used for the log
// line.
std::atomic<int64_t> WrapperNumber{0};

}  // namespace in_VekVideoObject


// Accepts exactly three finite numbers separated by commas, with blanks around them allowed, as in
// "0.5, 0.25, 1". Returns false for anything else and then leaves key untouched.
bool ParseChromakey(const String& text, float (&key)[3]) {
  const std::string utf8 = ToUTF8(text);
  std::string_view rest = utf8;
  float parsed[3];
  for (int i = 0; i < 3; ++i) {
    const size_t comma = rest.find(',');
    // The first two numbers need a comma after them and the third must have none: "1,2" fails at
    // the second number and "1,2,3,4" at the third.
    if ((comma == std::string_view::npos) != (i == 2)) return false;
    double value = 0;
    if (!TryParseDouble(in_VekVideoObject::Trimmed(rest.substr(0, comma)), value) || !std::isfinite(value))
      return false;
    parsed[i] = static_cast<float>(value);
    if (comma != std::string_view::npos) rest.remove_prefix(comma + 1);
  }
  // Copied once all three are parsed, so a text that fails halfway does not leave a mix of old and
  // new values.
  std::copy(std::begin(parsed), std::end(parsed), std::begin(key));
  return true;
}

// ---- Clip

TVideoClip2::TVideoClip2(TExtractorWrapper* wrapper, TVekSlideHost* host) : Host(host), Wrapper(wrapper) {}

// Reads the clip's values from the node in the Tracks section whose GUID is the wrapper's ClipKey.
// Without a host, wrapper, section or node the clip stays as it was. The fields are assigned
// directly, not through the setters, so that loading does not save.
void TVideoClip2::Load() {
  if (!Host || !Wrapper || !Host->Section) return;
  TIniList* tracks = Host->Section(u"Tracks");
  TIniObject* node = tracks ? FindVideoClipByGUID(tracks, Wrapper->ClipKey) : nullptr;
  if (!node) return;
  auto item = [&](StringView key) { return TIniList::FindItem(node, key); };
  // Has to be set before the file name, because opening the file reads this flag.
  Wrapper->LoadFromDisk = TIniItem::AsBoolean(item(u"LoadFromDisk"), false);
  Wrapper->SetFileName(TIniItem::GetString(item(u"FileName")));
  // The clip's times pass the same checks as the clip's setters.
  const double length = Wrapper->SourceDuration();
  // The length is known once the file above has been opened. Without a source it is 0, and both
  // times then become 0.
  Duration = in_VekVideoObject::CheckedDuration(TIniItem::AsFloat(item(u"Duration"), 0), length);
  StartVideoTime = in_VekVideoObject::CheckedStart(TIniItem::AsFloat(item(u"StartVideoTime"), 0), length);
  const double start = ReadVideoStartTime(node, 0);
  StartVOVTime = std::isfinite(start) ? start : 0;
  FPSMultiplier = in_VekVideoObject::ValidMultiplier(TIniItem::AsFloat(item(u"FPSMultiplier"), 1));
  ClipCaption = TIniItem::GetString(item(u"ClipCaption"));
  StartSlideIdx = TIniItem::AsInteger(item(u"StartSlideIdx"), 0);
  Mute = TIniItem::AsBoolean(item(u"Mute"), false);
  MasterID = TIniItem::GetString(item(u"MasterID"));
  SyncTime = 0;
  // A start slide index of 0 means no synchronisation point, so SyncTime stays 0.
  if (StartSlideIdx != 0) {
    TIniList* times = Host->Section(u"Times");
    const double sync = TIniItem::AsFloat(TIniList::FindItemIndexed(times, u"opt_synchpos", StartSlideIdx), 0);
    SyncTime = std::isfinite(sync) ? sync : 0;
  }
}

void TVideoClip2::SetFileName(const String& name) {
  if (!Wrapper || name == Wrapper->FileName) return;
  Wrapper->SetFileName(name);
  // The stored times are checked again against the new file: with 8000 ms of video, a duration of
  // 9000 becomes 8000 and a start of 9000 becomes 0.
  SetStartVideoTime(StartVideoTime);
  SetDuration(Duration);
  Save();
}

void TVideoClip2::SetLoadFromDisk(bool value) {
  if (!Wrapper || Wrapper->LoadFromDisk == value) return;
  // The flag is read when a file is opened, so the file already open is not affected by the
  // change.
  Wrapper->LoadFromDisk = value;
  Save();
}

void TVideoClip2::SetDuration(double value) {
  // Without a wrapper the length is 0, so whatever value is passed, the duration becomes 0.
  const double x = in_VekVideoObject::CheckedDuration(value, Wrapper ? Wrapper->SourceDuration() : 0);
  if (x == Duration) return;
  Duration = x;
  Save();
}

void TVideoClip2::SetStartVideoTime(double value) {
  // A start past the end goes back to the beginning; it is not clamped to the end.
  const double x = in_VekVideoObject::CheckedStart(value, Wrapper ? Wrapper->SourceDuration() : 0);
  if (x == StartVideoTime) return;
  StartVideoTime = x;
  Save();
}

void TVideoClip2::Dispose() {
  // The wrapper's list owns the clip: it is only disposed when the list
  // lets it go.
  Wrapper = nullptr;
  Host = nullptr;
  TRefObject::Dispose();
}

// ---- Wrapper

TExtractorWrapper::TExtractorWrapper(TVekSlideHost* host, const String& name) : Host(host) {
  Name = name;
  // The name is a pass number and a key, as AttachWrapper builds it: "2:abc" gives the ClipKey
  // "abc". A name without a colon is the key itself.
  const size_t colon = name.find(u':');
  ClipKey = colon == String::npos ? name : name.substr(colon + 1);
  const int64_t number = ++in_VekVideoObject::WrapperNumber;
  in_VekVideoObject::Log(u"TExtractorWrapper.Create " + in_VekVideoObject::DecimalText(number));
}

// Length in milliseconds: 250 frames at 25 per second give 10000. It is 0 when there is no source
// or when the rate or frame count is unusable.
double TExtractorWrapper::SourceDuration() const {
  if (!HasSource) return 0;
  const double rate = Params.FrameRate;
  // Written as a negation so that a NaN rate is rejected too.
  if (!(rate > 0) || !std::isfinite(rate) || Params.FrameCount <= 0) return 0;
  return Params.FrameCount / rate * 1000;
}

// Decides between RGBA frames and colour planes. The video images, the colour table and the
// grading all ask here, so that they agree on the format.
bool TExtractorWrapper::WantsRGBA() const { return Params.HasAlpha || Params.CodecClass == u"GIF"; }

// Opens the file through the host's accessor and then replaces the extractor. LoadState tells the
// outcome: loadNotFound when no stream was opened, loadError when the stream gave no video source,
// loadOpen otherwise. Passing the current name does nothing, so the file is not opened again.
void TExtractorWrapper::SetFileName(const String& name) {
  if (name == FileName) return;
  FileName = name;
  TVekFileAccessor* accessor = Host ? Host->Accessor.Get() : nullptr;
  String realPath = name;
  // realPath is put back to the plain name when resolving fails, whatever the call has left in it.
  if (!accessor || !TVekFileAccessor::ResolveRealPath(accessor, realPath)) realPath = name;
  TRef<TStream> stream;
  if (accessor && !name.empty()) {
    if (LoadFromDisk)
      stream = TVekFileAccessor::OpenRealFile(accessor, name);
    else
      stream = TVekFileAccessor::OpenFile(accessor, name);
  }
  const bool opened = stream != nullptr;
  TRef<TFrameSource> source;
  if (stream) {
    // Host cannot be null here: a stream exists only if an accessor was found, and that came from
    // Host.
    const std::array<bool, 2> switches = Host->DecodeSwitches;
    source = CreateVideoSource(stream.Get(), true, realPath, switches[0], switches[1]);
    stream = nullptr;
  }
  if (Extractor) {
    Extractor->ClearFrames();
    Extractor = nullptr;
  }
  {
    // PrepareVideoImages tests this flag under the same lock. Clearing it makes images again for
    // the new file, whose size and format may differ.
    std::lock_guard<std::mutex> lock(ImagesLock);
    ImagesMade = false;
  }
  // Lets the next SeekOnce position the new file even without force.
  Seeked = false;
  HasSource = false;
  // Cleared first, so that a failed open does not leave the size and rate of the previous file
  // behind.
  Params = TVideoParams{};
  if (source) {
    LoadState = loadOpen;
    Params = source->Params;
    HasSource = true;
    if (const TVideoExtractorFactory& factory = VideoExtractorFactory()) Extractor = factory(source, true);
    // The extractor settles a rate and a frame count the file left unknown.
    if (Extractor) Params = Extractor->Params;
  } else {
    LoadState = opened ? loadError : loadNotFound;
  }
}

void TExtractorWrapper::PrepareVideoImages(T3DDrawer* drawer) {
  std::lock_guard<std::mutex> lock(ImagesLock);
  // Drawing, prefetching and readiness checks all call this; once the images of a file are made,
  // further calls return here.
  if (ImagesMade || !Extractor || !HasSource || !drawer) return;
  for (int i = 0; i < 2; ++i) {
    // The images are handed to the extractor, which has them filled with decoded frames.
    TRef<T3DYUV> image = drawer->CreateVideoImage(Params.Width, Params.Height, WantsRGBA());
    if (image) Extractor->PutFrame(image.Get());
  }
  ImagesMade = true;
}

// A frame can be drawn if it has an image, a valid number and content that has not been lost.
bool TExtractorWrapper::HasPicture(const TVideoItem& item) const {
  return item.Frame && item.FrameNumber >= 0 && !item.Frame->ContentLost.load();
}

// The first holder of a cycle picks the frame; later ones get the same frame whatever time they
// ask for, until the last holder releases it. An empty result is not counted as held, so it must
// not be released.
TVideoItem TExtractorWrapper::TakeFrame(double time, double displayRate) {
  OV_ASSERT(Extractor != nullptr, u"VekVideoObject: frame wanted without an extractor");
  if (FrameUsers == 0) {
    TVideoItem item;
    Extractor->TakeNearestFrame(item, time, displayRate);
    if (!HasPicture(item)) {
      // The unusable item goes back to the extractor before another is taken, so its image is not
      // lost to decoding.
      Extractor->StoreFrame(item);
      // The first try takes whatever is nearest. If that has no picture, a forced seek to the
      // wanted time is followed by a second and last try.
      Extractor->Seek(time, true);
      Extractor->TakeNearestFrame(item, time, displayRate);
      if (!HasPicture(item)) {
        // The worker could not give this frame (a broken file, a stopped
        // worker): this cycle draws none and the next one asks again.
        in_VekVideoObject::Log(u"Video frame without picture skipped: " + FileName + u" at " +
                               FromUTF8(FormatShortest(time)) + u" ms");
        Extractor->StoreFrame(item);
        // Returns before FrameUsers goes up, so the next caller starts again as the first holder.
        return TVideoItem{};
      }
    }
    CurrentFrame = item;
    // A separate atomic copy of the number, which lets FrameReadiness compare it without touching
    // CurrentFrame.
    CurrentFrameNumber = item.FrameNumber;
  }
  ++FrameUsers;
  return CurrentFrame;
}

void TExtractorWrapper::ReleaseFrame() {
  OV_ASSERT(Extractor != nullptr, u"VekVideoObject: frame released without an extractor");
  OV_ASSERT(FrameUsers > 0, u"VekVideoObject: frame released without a holder");
  // With two holders the first release just lowers the count to 1; the second gives the frame
  // back.
  if (--FrameUsers > 0) return;
  // Cleared before the frame is returned, so that FrameReadiness does not count a frame that is on
  // its way out.
  CurrentFrameNumber = kVideoItemEmpty;
  Extractor->StoreFrame(CurrentFrame);
  CurrentFrame = TVideoItem{};
}

// Without force this seeks once per opened file; with force it seeks on each call.
void TExtractorWrapper::SeekOnce(double time, bool force) {
  if (!Extractor) return;
  if (Seeked && !force) return;
  Extractor->Seek(time, force);
  Seeked = true;
}

// readyFull means the frame at this time and the one after it are both there, readyPartly that the
// next one is missing, readyNot that the frame itself is. The call also steers decoding: unless
// the result is readyFull, it seeks to what is missing.
int32_t TExtractorWrapper::FrameReadiness(double time) {
  if (!Extractor) return readyNot;
  TVideoExtractorFace* x = Extractor.Get();
  const int32_t n = x->FrameAtTime(time);
  const double rate = x->Params.FrameRate;
  // The last frame has no successor to wait for. At 25 frames per second and 250 frames, a time of
  // 10000 ms gives 250, which counts as the end.
  const bool atEnd = RoundHalfEven64(time * rate * 0.001) >= x->Params.FrameCount;
  auto stored = [&](int32_t frame) {
    const int32_t count = x->FrameCount();
    for (int32_t i = 0; i < count; ++i)
      if (x->FrameOfItem(i) == frame) return true;
    return false;
  };
  // The frame now held for drawing counts as present, besides those listed among the extractor's
  // items.
  const bool exact = (n >= 0 && n == CurrentFrameNumber.load()) || stored(n);
  const bool next = stored(n + 1);
  int32_t r = readyNot;
  if (exact && next)
    r = readyFull;
  else if (exact)
    r = atEnd ? readyFull : readyPartly;
  if (r == readyNot) {
    x->Seek(time, false);
  } else if (r == readyPartly) {
    // Aims at the middle of the next frame, away from edges where rounding could pick a neighbour:
    // a range of 200 to 240 ms gives 220.
    double t0 = 0, t1 = 0;
    x->FrameTimeRange(n + 1, t0, t1);
    x->Seek((t0 + t1) / 2, false);
  }
  return r;
}

// Drops the borrowed host pointers here and in the clips. Dispose then finds no host and does not
// call RemoveExtractor on one that has gone.
void TExtractorWrapper::HostGone() {
  Host = nullptr;
  for (const TRef<TVideoClip2>& c : Clips) c->Host = nullptr;
}

void TExtractorWrapper::Dispose() {
  if (Extractor) {
    Extractor->ClearFrames();
    Extractor = nullptr;
  }
  if (Host) Host->RemoveExtractor(this);
  Host = nullptr;
  // A clip may still be referenced elsewhere after the list is cleared, so its pointer back to
  // this wrapper is cut first. The clip's methods test it for null.
  for (const TRef<TVideoClip2>& c : Clips) c->Wrapper = nullptr;
  Clips.clear();
  TAbstractExtractorWrapper::Dispose();
}

// ---- Video object: timing

double TVekVideo::EffDuration() const { return Clip ? Clip->Duration : Duration; }
// As in the other Eff methods, the clip's value takes the place of the object's own whenever there
// is a clip.
double TVekVideo::EffStartVOVTime() const { return Clip ? Clip->StartVOVTime : StartVOVTime; }
double TVekVideo::EffStartVideoTime() const { return Clip ? Clip->StartVideoTime : StartVideoTime; }
double TVekVideo::EffFPSMultiplier() const { return Clip ? Clip->FPSMultiplier : FPSMultiplier; }

// Turns slide time into file time, both in milliseconds. With a start s of 1000, speed m of 2,
// file start v of 500 and duration d of 4000, t = 2000 gives (2000 - 1000) * 2 + 500 = 2500.
// Before the start the result stays at 500, and after 1000 + 4000 / 2 = 3000 it stays at 4500.
double TVekVideo::VideoTime(double t) {
  double s = EffStartVOVTime();
  const double m = EffFPSMultiplier(), v = EffStartVideoTime(), d = EffDuration();
  double e = 0;
  if (Clip) {
    TVekSlide* slide = GetSlide();
    // Moves the clip's start into the time of this slide. With a slide start of 60000, a SyncTime
    // of 2000 and a clip start of 10000, e is 58000 and s becomes -48000, so at t = 0 the clip has
    // already been running for 48000 ms.
    e = (slide ? slide->Timing.Start : 0) - Clip->SyncTime;
    s -= e;
  }
  double g = s;
  // Without a shift, the first picture also holds until the object's own first delta time. This
  // delays the visible start but not the count, which still runs from s, so playback then begins
  // part way in.
  if (std::fabs(e) < 0.00001 && Props) g = std::max(s, Props->GetDeltaTime(0));
  if (t < g) return v;
  // The loaders pass the speed through ValidMultiplier, so m is above 0 and the division holds.
  if (t > s + d / m) return v + d;
  return (t - s) * m + v;
}

double TVekVideo::CurrentVideoTime() { return VideoTime(Props ? Props->LastTime : 0); }

int32_t TVekVideo::Rotation() const {
  if (!AutoRotate || !Wrapper || !Wrapper->HasSource) return 0;
  const int32_t r = Wrapper->Params.Rotation;
  // Just quarter turns are supported; another angle is treated as no rotation.
  return r == 90 || r == 180 || r == 270 ? r : 0;
}

// ---- Setters

void TVekVideo::SetFileName(const String& name) {
  // AttachWrapper assigns a wrapper with or without a host, so Wrapper can be used below without a
  // test.
  if (!Wrapper) AttachWrapper();
  if (Clip)
    Clip->SetFileName(name);
  else
    Wrapper->SetFileName(name);
  if (ImageIndex != kNoImageIndex) {
    // Videos that show the same file by index or clip take its new size.
    const String key = Wrapper->ClipKey;
    const int32_t index = ImageIndex;
    in_VekVideoObject::ForEachVideo(GetSlide(), [&](TVekVideo* v) {
      if (v == this || v->ClipGUID == key || v->ImageIndex == index) {
        v->UpdateVideoRects();
        v->Invalid = true;
      }
    });
  } else {
    UpdateVideoRects();
  }
  // Resets the object's duration to the whole file. A caller with a duration of its own has to set
  // it after the name, as LoadProps does.
  Duration = Wrapper->SourceDuration();
  Placeholder = nullptr;
  // Without a source UpdateVideoRects sets no size, so the placeholder's own size becomes the
  // natural size.
  if (Wrapper->LoadState == TExtractorWrapper::loadError || Wrapper->LoadState == TExtractorWrapper::loadNotFound) {
    Placeholder = CreatePlaceholderImage(name, Wrapper->LoadState == TExtractorWrapper::loadError, true);
    if (Placeholder)
      SetNaturalSize(static_cast<float>(Placeholder->Width()), static_cast<float>(Placeholder->Height()));
  }
}

void TVekVideo::SetLoadFromDisk(bool value) {
  if (Clip)
    Clip->SetLoadFromDisk(value);
  else if (Wrapper)
    Wrapper->LoadFromDisk = value;
}

void TVekVideo::SetDuration(double value) {
  if (Clip) {
    Clip->SetDuration(value);
    return;
  }
  // Without a wrapper the length is unknown and the value is kept as given, apart from NaN, which
  // becomes 0.
  Duration = in_VekVideoObject::NumberOr(value, 0);
  if (Wrapper) Duration = in_VekVideoObject::CheckedDuration(Duration, Wrapper->SourceDuration());
}

void TVekVideo::SetStartVideoTime(double value) {
  if (Clip) {
    Clip->SetStartVideoTime(value);
    return;
  }
  StartVideoTime = in_VekVideoObject::NumberOr(value, 0);
  if (Wrapper) StartVideoTime = in_VekVideoObject::CheckedStart(StartVideoTime, Wrapper->SourceDuration());
}

void TVekVideo::SetAntialiased(bool value) {
  if (Antialiased == value) return;
  Antialiased = value;
  Invalid = true;
}

void TVekVideo::SetChroma(const TVideoChroma& value) {
  Chroma = value;
  Invalid = true;
}

void TVekVideo::SetBorderParams(const TBorderParams& value) {
  // Equal parameters return early and skip the layout; a changed file gets its layout through
  // SetFileName instead.
  if (TBorderParams::Equals(Frame, value)) return;
  Frame = value;
  Invalid = true;
  UpdateVideoRects();
}

// Finds or makes the wrapper for this object and, where ClipGUID is set, its clip. ClipGUID has to
// be settled before the call, since the key is built from it.
void TVekVideo::AttachWrapper() {
  Wrapper = nullptr;
  Clip = nullptr;
  TVekSlideHost* host = GetHost();
  TVekSlide* slide = GetSlide();
  // The key joins the slide's pass and the clip's GUID, so videos of one clip in the same pass
  // share an extractor. Without a clip the object's own GUID takes that place.
  const String key = in_VekVideoObject::DecimalText(slide ? slide->Pass : 0) + u":" +
                     (ClipGUID.empty() ? FromUTF8(std::string(GetGUIDText().View())) : ClipGUID);
  if (host) {
    // Found or made under the list's lock, so that two loaders never make
    // two wrappers for one key.
    std::lock_guard<std::recursive_mutex> lock(host->ExtractorsLock);
    // An entry of another class gives null in the cast and is treated as not found.
    if (TRef<TAbstractExtractorWrapper> found = host->FindExtractor(key))
      Wrapper = TRef<TExtractorWrapper>(dynamic_cast<TExtractorWrapper*>(found.Get()));
    if (!Wrapper) {
      Wrapper = MakeRef<TExtractorWrapper>(host, key);
      host->AddExtractor(Wrapper.Get());
    }
  } else {
    // Without a host there is no list to share through, so the wrapper belongs to this object
    // alone.
    Wrapper = MakeRef<TExtractorWrapper>(nullptr, key);
  }
  if (ClipGUID.empty()) return;
  if (!Wrapper->Clips.empty()) {
    // A wrapper carries one clip, made by the first video that needs it. Clip is a plain pointer
    // into the wrapper's list, so it must not be used after Wrapper is let go.
    Clip = Wrapper->Clips.front().Get();
    Clip->Load();
  } else {
    TRef<TVideoClip2> clip = MakeRef<TVideoClip2>(Wrapper.Get(), host);
    Wrapper->Clips.push_back(clip);
    Clip = clip.Get();
    Clip->Load();
  }
}

// Works out the layout from the decoded size, pixel aspect, crop, border and rotation. It has to
// run again whenever one of them changes.
void TVekVideo::UpdateVideoRects() {
  if (!Wrapper || !Wrapper->HasSource) return;
  const int32_t w = Wrapper->Params.Width, h = Wrapper->Params.Height;
  if (w <= 0 || h <= 0) return;
  // Cases 1 and 2 stretch the pixels so that the whole picture comes out at 4:3 or 16:9: 720 by
  // 576 in case 2 gives 576 * 1.777778 / 720, about 1.422. Other values leave PixelAspect as it
  // is.
  switch (Wrapper->Params.Aspect) {
    case 0: PixelAspect = 1; break;
    case 1: PixelAspect = h * 1.333333 / w; break;
    case 2: PixelAspect = h * 1.777778 / w; break;
    default: break;
  }
  float f = 0;
  // Fills ContentRect with the part of the picture that is shown and f with the border's width.
  CalcBorderRects(ContentRect, Frame, w, h, static_cast<float>(PixelAspect), f);
  // Just the width is stretched: 720 pixels at 1.422 become about 1024, and the border is added on
  // both sides.
  const double outerW = (ContentRect.Right - ContentRect.Left) * PixelAspect + 2 * f;
  const double outerH = ContentRect.Bottom - ContentRect.Top + 2.0 * f;
  FrameOuterSize = {static_cast<float>(outerW), static_cast<float>(outerH)};
  const int32_t rotation = Rotation();
  // A quarter turn keeps the height and shrinks the width to fit: 1024 by 576 becomes 576 * 576 /
  // 1024 = 324 by 576.
  if (rotation % 180 == 90) FrameOuterSize = {static_cast<float>(outerH * outerH / outerW), static_cast<float>(outerH)};
  SetNaturalSize(FrameOuterSize.X, FrameOuterSize.Y);
  BorderOffset = {f, f};
  if (rotation % 180 == 90) {
    // The border shrinks by the same factor as the turned picture: 324 / 576 is 0.5625, so a
    // border of 16 becomes 9.
    const float k = FrameOuterSize.X / FrameOuterSize.Y;
    BorderOffset = {f * k, f * k};
  }
}

void TVekVideo::UpdateVideoShadow() {
  if (!ShadowEnable || !(NaturalSize.X > 0 && NaturalSize.Y > 0)) return;
  SyncShadowParams();
  SetShadowAlphaFrom(Shadow, 255);
  SetShadowAlphaTo(Shadow, 255);
  SetShadowGradientKind(Shadow, 8);
  // The rectangle covers the picture without its border; the border is passed below as a margin
  // with an alpha of its own.
  SetShadowRect(Shadow, {0, 0, NaturalSize.X - 2 * BorderOffset.X, NaturalSize.Y - 2 * BorderOffset.Y});
  SetShadowMipLevel(Shadow, 0);
  SetShadowMargin(Shadow, BorderOffset);
  // The top byte of the colour is its alpha: 0x80FFFFFF gives 128.
  SetShadowMarginAlpha(Shadow, static_cast<uint8_t>(Frame.BorderColor >> 24));
  // This runs for each drawn frame, so a shadow whose parameters still match is kept and not built
  // again.
  if (ShadowItem && ShadowItem->Matches(Shadow)) return;
  ShadowItem = TShadow::CreateForShape(Shadow, ShadowImages());
}

// ---- Loading

void TVekVideo::SetDefaults() {
  Duration = 10000;
  StartVOVTime = 0;
  StartVideoTime = 0;
  FPSMultiplier = 1;
  Antialiased = true;
  Frame = DefaultBorderParams;
  PixelAspect = 1;
  BorderOffset = {0, 0};
  DeinterlaceType = deinterlaceAuto;
  DisplayRate = kVideoDisplayRate;
  Chroma.ChromaDelta = 0;
  ImageIndex = kNoImageIndex;
}

// The order of steps matters. The clip decides the wrapper, the wrapper's file gives the length
// that limits the times, and the crop depends on the rotation, which needs both AutoRotate and an
// open file.
void TVekVideo::LoadProps(TVekObjectProps* props, bool reload) {
  auto item = [&](StringView key) { return props->FindKey(key); };
  TVekSlideHost* host = GetHost();
  ClipGUID = props->ReadString(u"ClipGUID", u"");
  if (!ClipGUID.empty()) {
    TIniList* tracks = host && host->Section ? host->Section(u"Tracks") : nullptr;
    // A GUID with no clip in the Tracks section is dropped, and the video then loads from its own
    // FileName.
    if (!FindVideoClipByGUID(tracks, ClipGUID)) ClipGUID.clear();
  }
  Mute = TIniItem::AsBoolean(item(u"Mute"), false);
  AutoRotate = TIniItem::AsBoolean(item(u"AutoRotate"), false);
  const double start = ReadVideoStartTime(props->Node, 0);
  StartVOVTime = std::isfinite(start) ? start : 0;
  FPSMultiplier = in_VekVideoObject::ValidMultiplier(TIniItem::AsFloat(item(u"FPSMultiplier"), 1));

  // A reload that still points to the same key keeps the wrapper, and with it the open file and
  // its decoded frames.
  const String wantedKey = ClipGUID.empty() ? FromUTF8(std::string(props->Guid.View())) : ClipGUID;
  const bool attach = !reload || !Wrapper || Wrapper->ClipKey != wantedKey;
  if (attach) AttachWrapper();
  if (Clip) {
    // AttachWrapper has already loaded the clip, so just a kept one needs reading again.
    if (reload && !attach) Clip->Load();
    // The name is the one already set, so the file is not reopened; the call refreshes the layout,
    // duration and placeholder.
    SetFileName(Wrapper->FileName);
    // Set after SetFileName, which overwrites Duration. Playback uses the clip's times here, so
    // these values are stored without a check against the length.
    Duration = in_VekVideoObject::NumberOr(TIniItem::AsFloat(item(u"Duration"), 0), 0);
    StartVideoTime = in_VekVideoObject::NumberOr(TIniItem::AsFloat(item(u"StartVideoTime"), 0), 0);
  } else {
    // Comes before the name because opening the file reads the flag.
    SetLoadFromDisk(TIniItem::AsBoolean(item(u"LoadFromDisk"), false));
    SetFileName(props->ReadString(u"FileName", u""));
    // Comes after the name, which resets Duration and supplies the length to check against. A
    // missing entry reads as 0, and a video with no duration is not drawn.
    SetDuration(TIniItem::AsFloat(item(u"Duration"), 0));
    SetStartVideoTime(TIniItem::AsFloat(item(u"StartVideoTime"), 0));
  }

  const bool antialiasedBorder = TIniItem::AsBoolean(item(u"AntialiasedBorder"), true);
  // AntialiasedBorder serves as the default when Antialiased is missing.
  SetAntialiased(TIniItem::AsBoolean(item(u"Antialiased"), antialiasedBorder));
  TBorderParams border = ReadBorderParams(props);
  if (!border.EnableBorder || ColorManagementDisabled()) {
    BorderColorOut = border.BorderColor;
  } else {
    // Colour management changes the lower three bytes; the alpha byte is kept as it was.
    BorderColorOut = (border.BorderColor & 0xFF000000u) | ManageRGB(border.BorderColor & 0xFFFFFFu);
  }
  // The crop is stored for the picture as shown; the decoded picture lies
  // turned back by the rotation.
  const TFloatRect c = border.CropRect;
  switch (Rotation()) {
    // For a clockwise quarter turn the top edge as shown is the left edge of the decoded picture.
    // A crop of left 10, top 20, right 30, bottom 40 becomes 20, 30, 40, 10.
    case 90: border.CropRect = {c.Top, c.Right, c.Bottom, c.Left}; break;
    case 180: border.CropRect = {c.Right, c.Bottom, c.Left, c.Top}; break;
    case 270: border.CropRect = {c.Bottom, c.Left, c.Top, c.Right}; break;
    default: break;
  }
  SetBorderParams(border);
  AnimatedFrame = Frame;

  // The position in this list becomes DeinterlaceType, so the names must keep the order of the
  // deinterlace constants. An unknown text gives position 0.
  static const std::vector<String> kDeinterlace{u"Auto", u"Wave", u"BobEven", u"BobOdd"};
  DeinterlaceType = static_cast<uint8_t>(TIniItem::IndexOfValue(item(u"DeinterlaceType"), kDeinterlace, true, 0));
  TVideoChroma chroma;
  chroma.ChromaEnable = TIniItem::AsBoolean(item(u"ChromaEnable"), false);
  // The result can be ignored: a text that does not parse leaves the default key of the new
  // TVideoChroma in place.
  ParseChromakey(TIniItem::GetString(item(u"Chromakey")), chroma.Chromakey);
  const double delta = TIniItem::AsFloat(item(u"ChromaDelta"), 0);
  chroma.ChromaDelta = std::isfinite(delta) ? static_cast<float>(delta) : 0;
  SetChroma(chroma);
  ImageIndex = TIniItem::AsInteger(item(u"ImageIndex"), kNoImageIndex);

  // The props get the picture's size before the base class loads from them.
  const TSize content = GetContentSize();
  if (content.Width > 0 && content.Height > 0)
    props->UpdateAspect(static_cast<float>(content.Width), static_cast<float>(content.Height));
  TVekObject::LoadProps(props, reload);
}

// The size as decoded, before crop, pixel aspect and rotation; 0 by 0 without a source.
TSize TVekVideo::GetContentSize() {
  if (!Wrapper || !Wrapper->HasSource) return {0, 0};
  return {Wrapper->Params.Width, Wrapper->Params.Height};
}

// The table is held by ColorLUT, so the returned pointer stays good until a later call replaces it
// or the object is disposed.
TSysBitmap* TVekVideo::GetColorLUT() {
  if (!Wrapper || !Wrapper->HasSource) return nullptr;
  // A nested pass applies this table to the colours drawn (as for
  // pictures), so it is the RGB one then, whatever the frames hold.
  ColorLUT = GetColorManagedLUT(Wrapper->WantsRGBA() || HasNestedColorisation(), GetColorProfile());
  return ColorLUT.Get();
}

namespace in_VekVideoObject {

// The plain conversion of video planes, without colour management.
TSysBitmap* PlainYUVTable() {
  // Made on the first call; C++ guarantees that a local static is initialised once even if two
  // threads arrive together.
  static const TRef<TSysBitmap> table = [] {
    TRef<TSysBitmap> t = CreateSysBitmap(LUTWidth, LUTRows, pfA8R8G8B8);
    FillYUVLUT(*t);
    return t;
  }();
  return table.Get();
}

}  // namespace in_VekVideoObject

void TVekVideo::PrepareColorLUT() {
  if (!Wrapper || !Wrapper->HasSource) return;
  // The tables are kept per kind and profile: asked for here they are made
  // once, off the drawing thread, and the frames' draws find them. The
  // object's own reference is only taken by the drawing thread.
  const bool nested = HasNestedColorisation();
  (void)GetColorManagedLUT(Wrapper->WantsRGBA() || nested, GetColorProfile());
  // The plain table is needed just where FrameGrading picks it: frames of colour planes under a
  // nested colour pass.
  if (nested && !Wrapper->WantsRGBA()) (void)in_VekVideoObject::PlainYUVTable();
}

// ---- Time, readiness and drawing

void TVekVideo::SetTime(double time, bool recurse) {
  // Compared before the base call, which may change LastTime.
  const bool moved = Props && time != GetTimeMark(0) + Props->LastTime;
  TVekObject::SetTime(time, recurse);
  // Between its frames a video shows the same picture.
  if (moved && !WantsDrawnFrame()) FrameChanged = true;
}

// An explicit type wins. In automatic mode interlaced video is split into fields, starting with
// the field the file names as first, and other video is drawn whole.
uint8_t TVekVideo::DeinterlaceKind() const {
  if (DeinterlaceType != deinterlaceAuto) return DeinterlaceType;
  if (!Wrapper || !Wrapper->Params.Interlaced) return deinterlaceWave;
  return Wrapper->Params.TopFieldFirst ? deinterlaceBobEven : deinterlaceBobOdd;
}

// Tells whether the frame for the current time is the one drawn last, in which case SetTime need
// not ask for a redraw.
bool TVekVideo::WantsDrawnFrame() {
  if (DrawnFrame == kVideoItemEmpty || !Wrapper || !Wrapper->IsOpen() || !(EffDuration() > 0)) return false;
  // With fields split, the two halves of a frame's time show different pictures, so an equal frame
  // number is not enough.
  if (DeinterlaceKind() != deinterlaceWave) return false;
  return Wrapper->Extractor->FrameAtTime(CurrentVideoTime()) == DrawnFrame;
}

bool TVekVideo::IsInvalid() { return FrameChanged || TVekObject::IsInvalid(); }

void TVekVideo::Prefetch(T3DDrawer* drawer, double time1, double time2) {
  if (Wrapper && EffDuration() > 0) {
    // The images come before the seek, so that the extractor has somewhere to decode to.
    Wrapper->PrepareVideoImages(drawer);
    // Forced, because an earlier seek may have left the extractor elsewhere. A clip is positioned
    // for time2, other videos for time1.
    Wrapper->SeekOnce(VideoTime(Clip ? time2 : time1), true);
    PrepareColorLUT();
    if (drawer && Wrapper->HasSource && !Wrapper->WantsRGBA()) drawer->WantVideoWarmUp();
  }
  TVekObject::Prefetch(drawer, time1, time2);
}

int32_t TVekVideo::GetReadiness(T3DDrawer* drawer, double time) {
  const int32_t base = TVekObject::GetReadiness(drawer, time);
  int32_t own = readyNot;
  if (Wrapper) {
    Wrapper->PrepareVideoImages(drawer);
    TVekSlide* slide = GetSlide();
    // Durations under 10 ms, and a clip asked for a time outside the slide, count as ready, so
    // that the show does not wait for frames it will not need.
    if (!Wrapper->IsOpen() || EffDuration() < 10 || (Clip && (time < 0 || (slide && time > slide->Timing.Stop))))
      own = readyFull;  // nothing to decode: a placeholder (or nothing) is drawn
    else
      own = Wrapper->FrameReadiness(VideoTime(time));
  }
  return CombineReadiness(base, own);
}

void TVekVideo::ReleaseResources() {
  // Remembered before the held frame is dropped, because WantsDrawnFrame compares with it later.
  DrawnFrame = HeldFrame.Frame ? HeldFrame.ShownFrame : kVideoItemEmpty;
  if (HeldFrame.Frame) {
    const double rate = Wrapper ? Wrapper->Params.FrameRate : 0;
    const int64_t lag = std::llabs(static_cast<int64_t>(HeldFrame.ShownFrame) - HeldFrame.FrameNumber);
    // Ends the redraw request unless the picture lags by more than one display step. With 60
    // frames per second and a DisplayRate of 30 the step is 2, so a lag of 3 keeps the object
    // marked for another draw.
    FrameChanged = lag > RoundHalfEven64(rate / DisplayRate);
    // Balances the TakeFrame in DrawContent. HeldFrame is emptied right after, so a second call
    // does not release twice.
    if (Wrapper) Wrapper->ReleaseFrame();
    HeldFrame = TVideoItem{};
  }
  TVekObject::ReleaseResources();
}

bool TVekVideo::Draw(T3DDrawer* drawer) {
  // The content runs even when hidden: it takes the cycle's frame, which
  // its holders share.
  try {
    // An error while drawing the content is dropped, and the children are still drawn. A frame
    // already taken stays in HeldFrame until ReleaseResources.
    DrawContent(drawer);
  } catch (const std::exception&) {
  }
  UpdateState(false);
  for (const TRef<TVekObject>& c : Children) drawer->DrawItem(c.Get());
  return true;
}

void TVekVideo::DrawContent(T3DDrawer* drawer) {
  const bool skip = !Visible || !IsSideVisible() || Hidden || GetOpacity() == 0;
  if (!Wrapper || !Wrapper->IsOpen() || !(EffDuration() > 0)) {
    if (!skip && Placeholder)
      drawer->DrawTextureQuad(Placeholder.Get(), Transform.Origin, {-Origin.X, -Origin.Y}, Transform.U, Transform.V,
                              TextureQuadParamsOf(TImageDrawParams{}));
    return;
  }
  Wrapper->PrepareVideoImages(drawer);
  const double now = CurrentVideoTime();
  // A second draw in the same cycle reuses the held frame, so this object is counted once as a
  // holder.
  if (!HeldFrame.Frame) {
    // A picture rendered off screen waits for its exact frame.
    if (drawer->OffscreenMode) Wrapper->SeekOnce(now, true);
    HeldFrame = Wrapper->TakeFrame(now, DisplayRate);
  }
  if (skip) return;

  // The shadow is drawn before the border and frame, so that it lies beneath them.
  UpdateVideoShadow();
  if (ShadowEnable && ShadowItem) {
    const TFloatRect& r = ShadowItem->Params.Rect;
    // The square root of the area gives one length for both directions: 400 by 100 counts as 200.
    ShadowItem->DistanceScale = std::sqrt((r.Right - r.Left) * (r.Bottom - r.Top));
    T3DPoint c[4];
    GetCorners(c, 4, 0);
    // Vector3Sub(a, b) is b - a.
    ShadowItem->Draw(*drawer, c[0], {0, 0}, Vector3Sub(c[0], c[1]), Vector3Sub(c[0], c[3]), ShadowDistance,
                     static_cast<float>(ShadowAngle), GetOpacity() * ShadowOpacity / 100, ShadowTint());
  }
  // TakeFrame can return an empty item; then neither border nor picture is drawn in this cycle.
  if (!HeldFrame.Frame) return;
  if (!(FrameOuterSize.X > 0 && FrameOuterSize.Y > 0)) return;

  double t0 = 0, t1 = 0;
  Wrapper->Extractor->FrameTimeRange(HeldFrame.FrameNumber, t0, t1);
  // True while the time lies before the frame's middle: for a range of 200 to 240 ms, 210 is in
  // the first half and 230 is not.
  const bool firstHalf = (t0 + t1) / 2 > now;

  TVideoFrameParams p;
  // A nested pass applies the opacity to the finished picture, so the frame is drawn full here to
  // avoid applying it twice.
  p.Opacity = HasNestedOpacity() ? 100 : GetOpacity();
  p.Perspective = Antialiased ? 1 : 0;
  p.Crop = ContentRect;
  const uint8_t kind = DeinterlaceKind();
  OV_ASSERT(kind <= deinterlaceBobOdd, u"VekVideoObject: deinterlace type");
  // 0 draws the whole frame. Otherwise 1 and 2 choose a field, and the two bob kinds differ in
  // which field fills the first half of the frame's time.
  p.Deinterlace = kind == deinterlaceWave      ? 0
                  : kind == deinterlaceBobEven ? (firstHalf ? 1 : 2)
                                               : (firstHalf ? 2 : 1);
  p.ChromaKey = Chroma.ChromaEnable ? 1 : 0;
  // Elements 1 and 2 are passed on as the key; element 0 of Chromakey plays no part in the match.
  p.KeyU = Chroma.Chromakey[1];
  p.KeyV = Chroma.Chromakey[2];
  p.KeyThreshold = Chroma.ChromaDelta;
  FrameGrading(p.Grading, drawer);

  // The layout keeps FrameOuterSize as the framed part of the decoded
  // picture in its own pixels (border included), unturned and unstretched;
  // NaturalSize is that box as shown. A picture pixel (x, y) lies at
  // (a, b) = (x + ea, y + eb) of the unturned box; the turn (clockwise)
  // and the scale of each side place that point in the object, where the
  // object's point n is drawn at Transform.Origin + U (n.x + Origin.x) +
  // V (n.y + Origin.y).
  const double boxW = FrameOuterSize.X, boxH = FrameOuterSize.Y;
  const TFloatRect& cr = ContentRect;
  // Centres the shown part in the box. With a box 120 wide and a crop from 10 to 110, ea is (120 -
  // 100) / 2 - 10 = 0, so pixel 10 lies just inside a border of 10.
  const double ea = (boxW - (cr.Right - cr.Left)) / 2 - cr.Left;
  const double eb = (boxH - (cr.Bottom - cr.Top)) / 2 - cr.Top;
  const int32_t rotation = Rotation();
  const bool turned = rotation % 180 == 90;
  // After a quarter turn the object's width is filled by the box's height, so the two sides swap
  // here.
  const double sx = NaturalSize.X / (turned ? boxH : boxW), sy = NaturalSize.Y / (turned ? boxW : boxH);
  // n.x = mxu x + mxv y + cx, n.y = myu x + myv y + cy.
  double mxu = 0, mxv = 0, cx = 0, myu = 0, myv = 0, cy = 0;
  switch (rotation) {
    case 90:
      // At a scale of 1 and a box height of 576, the box's top left corner (0, 0) goes to (576,
      // 0), the top right corner of the turned picture.
      mxv = -sx, cx = sx * (boxH - eb);
      myu = sy, cy = sy * ea;
      break;
    case 180:
      mxu = -sx, cx = sx * (boxW - ea);
      myv = -sy, cy = sy * (boxH - eb);
      break;
    case 270:
      mxv = sx, cx = sx * eb;
      myu = -sy, cy = sy * (boxW - ea);
      break;
    default:
      mxu = sx, cx = sx * ea;
      myv = sy, cy = sy * eb;
      break;
  }
  const double det = mxu * myv - mxv * myu;
  // The determinant equals sx * sy in all four cases, so a natural size of 0 ends here and does
  // not reach the division below. The negated test also catches NaN.
  if (!(std::fabs(det) > 0) || !std::isfinite(det)) return;
  // The step in space for one picture pixel to the right; axisY is the same for one pixel down.
  const T3DPoint axisX = Vector3Add(Vector3Scale(Transform.U, static_cast<float>(mxu)),
                                    Vector3Scale(Transform.V, static_cast<float>(myu)));
  const T3DPoint axisY = Vector3Add(Vector3Scale(Transform.U, static_cast<float>(mxv)),
                                    Vector3Scale(Transform.V, static_cast<float>(myv)));
  // The picture point drawn at Transform.Origin: M (px, py) = -(c + Origin).
  const double rx = -(cx + Origin.X), ry = -(cy + Origin.Y);
  // Solves the two equations by Cramer's rule. Without a turn, at a scale of 2 and rx = 100, px is
  // 100 * 2 / 4 = 50.
  const double px = (rx * myv - ry * mxv) / det, py = (ry * mxu - rx * myu) / det;
  // The border goes first, so that the frame is drawn over it.
  if (Frame.EnableBorder)
    drawer->DrawBorder({Transform.Origin, Transform.U, Transform.V}, {-Origin.X, -Origin.Y}, BorderOffset,
                       NaturalSize, BorderColorOut, GetOpacity(), Antialiased);
  drawer->DrawVideoFrame(HeldFrame.Frame.Get(), Transform.Origin, {static_cast<float>(px), static_cast<float>(py)},
                         axisX, axisY, p);
}

// Fills params with the object's own grading, or with a plain table lookup when the frame consists
// of colour planes that still have to be converted for display.
void TVekVideo::FrameGrading(TColorGradingParams& params, T3DDrawer* drawer) {
  // The nested pass grades the finished picture, so grading the frame here as well would apply it
  // twice.
  if (HasNestedColorisation())
    params = TColorGradingParams{};
  else
    GetColorGrading(params, drawer);
  // Grading with both lookup tables is used as it stands, and RGBA frames need no plane
  // conversion.
  if ((params.Lookup1 && params.Lookup2) || !Wrapper || !Wrapper->HasSource || Wrapper->WantsRGBA() || !drawer ||
      !drawer->Screen)
    return;
  // The nested pass manages the colours of the whole picture; the frame
  // is then only converted.
  TSysBitmap* lut = HasNestedColorisation() ? in_VekVideoObject::PlainYUVTable() : GetColorLUT();
  if (!lut) return;
  // Kept between frames, so that the texture wrapper is made once per object.
  if (!PlaneConversion) PlaneConversion = MakeRef<TColorGradeWrapper>(nullptr);
  PlaneConversion->UpdateTexture(drawer->Screen, 3, lut);
  // Without a texture on the device, params keep what was set above.
  if (!PlaneConversion->Texture->EngineTexture) return;
  params = TColorGradingParams{};
  params.Lookup1 = PlaneConversion->Texture.Get();
  params.Lookup2 = PlaneConversion->Texture.Get();
  params.Mode = 1;
}

void TVekVideo::Dispose() {
  // The frame is given back while Wrapper is still set. Otherwise the count would stay up and
  // other videos sharing the wrapper would be stuck with this frame.
  if (HeldFrame.Frame && Wrapper) Wrapper->ReleaseFrame();
  HeldFrame = TVideoItem{};
  Wrapper = nullptr;
  Clip = nullptr;
  Placeholder = nullptr;
  ShadowItem = nullptr;
  ColorLUT = nullptr;
  PlaneConversion = nullptr;
  TVekObject::Dispose();
}

// ---- Factory and searches

TRef<TVekObject> VideoObjectFactory(uint8_t type, TVekObject* parent, TVekObjectProps* props,
                                    const TObjectFactory& next) {
  // Types other than video go to the next factory; without one the result is null.
  if (type == vot_Video) return MakeRef<TVekVideo>(parent, props);
  return next ? next(type, parent, props) : nullptr;
}

namespace in_VekVideoObject {

TVekObject* FoundVideo(TVekVideo* video, String& name, TSize& size) {
  name = video->Wrapper ? video->Wrapper->FileName : String();
  const TSize content = video->GetContentSize();
  // The caller's size is left alone when the video's own is unknown, while name is overwritten in
  // either case.
  if (content.Width > 0 && content.Height > 0) size = content;
  return video;
}

}  // namespace in_VekVideoObject

TVekObject* FindMainVideo(TVekObject* object, String& name, TSize& size, const TFindMainImageFunc& next) {
  // A video with an image index is taken as the main one. Just this object is tested; anything
  // else is passed to next.
  if (auto* video = dynamic_cast<TVekVideo*>(object); video && video->ImageIndex != kNoImageIndex)
    return in_VekVideoObject::FoundVideo(video, name, size);
  return next ? next(object, name, size) : nullptr;
}

TVekObject* FindVideoByIndex(TVekObject* object, int32_t index, String& name, TSize& size,
                             const TFindImageByIndexFunc& next) {
  // Works like FindMainVideo, but the video's index has to equal the one asked for.
  if (auto* video = dynamic_cast<TVekVideo*>(object); video && video->ImageIndex == index)
    return in_VekVideoObject::FoundVideo(video, name, size);
  return next ? next(object, index, name, size) : nullptr;
}
