// The video object: a show object that plays a video file on a slide. It
// shows the frame of the current slide time inside the same frame
// machinery as a picture (border, crop, forced aspect), optionally turned
// by the file's rotation tag, deinterlaced and chroma-keyed. Decoding runs
// ahead on an extractor's worker (reached through VideoExtractorFactory);
// the object takes the nearest stored frame at draw time.
//
// Objects that show the same clip of the show's track list in the same
// pass of the show share one extractor wrapper (and so one decoder), also
// across slides; the wrappers are found by key in the slide host.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "show/ovVekImageObject.h"
#include "show/ovVekObjects4.h"
#include "show/ovVekSlideHost.h"
#include "show/ovVideoExtractorHook.h"

class TExtractorWrapper;
class TVekVideo;

// "DeinterlaceType" values.
enum : uint8_t { deinterlaceAuto = 0, deinterlaceWave = 1, deinterlaceBobEven = 2, deinterlaceBobOdd = 3 };

// Chroma-key settings handed to the drawer.
struct TVideoChroma {
  bool ChromaEnable = false;
  float Chromakey[3] = {0, 0, 0};
  float ChromaDelta = 0;
};

// The frame rate of the display that video objects assume.
inline constexpr double kVideoDisplayRate = 60;

// The three numbers of a "Chromakey" value ("0.5, 0.25, 0.75"); false (and
// key untouched) unless there are exactly three finite numbers.
bool ParseChromakey(const String& text, float (&key)[3]);

// One clip of the track list ("VideoClip" node of "Tracks"), shared by the
// objects of one wrapper.
class TVideoClip2 : public TRefObject {
 public:
  TVekSlideHost* Host = nullptr;         // not counted
  TExtractorWrapper* Wrapper = nullptr;  // not counted; the owner
  double Duration = 0, StartVOVTime = 0, StartVideoTime = 0, FPSMultiplier = 1;
  bool Mute = false;
  String ClipCaption, MasterID;
  int32_t StartSlideIdx = 0;
  double SyncTime = 0;

  // Appends itself to the wrapper's clips and loads.
  TVideoClip2(TExtractorWrapper* wrapper, TVekSlideHost* host);

  void Load();
  // The clip's node belongs to the show document, which the player shares
  // between threads and never writes back: nothing is written.
  void Save() {}
  void SetFileName(const String& name);
  void SetLoadFromDisk(bool value);
  void SetDuration(double value);
  void SetStartVideoTime(double value);
  void Dispose() override;
};

// The extractor of one opened video file and the frame it hands out per
// draw cycle to all its objects.
class TExtractorWrapper : public TAbstractExtractorWrapper {
 public:
  // LoadState values.
  enum : uint8_t { loadOpen = 0, loadError = 1, loadNotFound = 2 };

  TVekSlideHost* Host = nullptr;  // not counted
  TRef<TVideoExtractorFace> Extractor;
  // The parameters of the open source, copied when it was opened (the
  // source itself belongs to the extractor's worker).
  TVideoParams Params;
  bool HasSource = false;
  String FileName;
  bool LoadFromDisk = false;
  uint8_t LoadState = loadOpen;
  // The frame handed out for the current draw and its holders (drawing
  // thread only).
  TVideoItem CurrentFrame;
  int32_t FrameUsers = 0;
  // CurrentFrame's number for readiness questions from other threads.
  std::atomic<int32_t> CurrentFrameNumber{kVideoItemEmpty};
  bool ImagesMade = false;
  // Set by the loader's prefetch, read by capture drawing.
  std::atomic<bool> Seeked{false};
  std::vector<TRef<TVideoClip2>> Clips;
  String ClipKey;
  // Guards ImagesMade and the images' making (the loader's worker and the
  // GUI thread both prepare).
  std::mutex ImagesLock;

  // Writes "TExtractorWrapper.Create <n>" to the log.
  TExtractorWrapper(TVekSlideHost* host, const String& name);

  void SetFileName(const String& name);
  // An extractor is running over an open source.
  bool IsOpen() const { return Extractor != nullptr; }
  // frame count / frame rate x 1000 of the open source; 0 without one.
  double SourceDuration() const;
  // The frames decode into RGBA images rather than YUV planes.
  bool WantsRGBA() const;
  void PrepareVideoImages(T3DDrawer* drawer);
  // The frame for a video time (ms), shared by every object of the cycle.
  // A frame that still has no picture after a waiting seek is given back
  // and nil returned (logged): the cycle draws no frame.
  TVideoItem TakeFrame(double time, double displayRate);
  void ReleaseFrame();
  void SeekOnce(double time, bool force);
  int32_t FrameReadiness(double time);
  void HostGone() override;
  void Dispose() override;

 private:
  bool HasPicture(const TVideoItem& item) const;
};

class TVekVideo : public TVekObject {
 public:
  TVideoClip2* Clip = nullptr;  // not counted; owned by the wrapper
  String ClipGUID;
  double Duration = 0, StartVOVTime = 0, StartVideoTime = 0, FPSMultiplier = 1;
  bool Mute = false;
  bool AutoRotate = false;
  TRef<TExtractorWrapper> Wrapper;
  double DisplayRate = kVideoDisplayRate;
  TRef<TShadow> ShadowItem;
  uint8_t DeinterlaceType = deinterlaceAuto;
  bool Antialiased = true;
  TVideoChroma Chroma;
  int32_t ImageIndex = kNoImageIndex;
  TVideoItem HeldFrame;
  TRef<TImage> Placeholder;
  double PixelAspect = 1;
  TFloatPoint BorderOffset{0, 0};
  uint32_t BorderColorOut = 0xFFFFFFFFu;
  // The shown frame lags the wanted one, or the time moved to another
  // frame: redraw.
  bool FrameChanged = false;
  // The frame the last draw wanted (kVideoItemEmpty: none drawn).
  int32_t DrawnFrame = kVideoItemEmpty;
  TRef<TSysBitmap> ColorLUT;
  // The colour conversion of the planes alone (no filters), for draws
  // that carry no grading of their own.
  TRef<TColorGradeWrapper> PlaneConversion;

  using TVekObject::TVekObject;

  // ---- Effective timing (the clip's while one is bound)
  double EffDuration() const;
  double EffStartVOVTime() const;
  double EffStartVideoTime() const;
  double EffFPSMultiplier() const;
  // The position in the video (ms) at slide-local time t.
  double VideoTime(double t);
  // VideoTime of the last evaluation of the properties.
  double CurrentVideoTime();
  // The source's rotation tag honoured by the drawing: 90, 180 or 270
  // with AutoRotate, else 0.
  int32_t Rotation() const;
  // The deinterlacing the frames are drawn with (never deinterlaceAuto).
  uint8_t DeinterlaceKind() const;
  // The time evaluated last wants the frame drawn last, whose picture
  // stands for the whole frame (a progressive source: the fields of an
  // interlaced one take turns within it).
  bool WantsDrawnFrame();

  // ---- Setters
  void SetFileName(const String& name);
  void SetLoadFromDisk(bool value);
  void SetDuration(double value);
  void SetStartVideoTime(double value);
  void SetAntialiased(bool value);
  void SetChroma(const TVideoChroma& value);
  void SetBorderParams(const TBorderParams& value);
  void AttachWrapper();
  void UpdateVideoRects();
  void UpdateVideoShadow();
  // The grading a frame is drawn with: the object's own, or none when a
  // nested pass grades it with its children. Planes are only turned into
  // colours by the lookups, so a frame of planes that would go without
  // gets the conversion table alone.
  void FrameGrading(TColorGradingParams& params, T3DDrawer* drawer);
  // Makes the colour tables the frames will be drawn with (any thread):
  // the lookup of the object's profile and, under a nested pass, the
  // plain conversion.
  void PrepareColorLUT();

  // ---- Object overrides
  bool IsInvalid() override;
  void ReleaseResources() override;
  bool Draw(T3DDrawer* drawer) override;
  void Prefetch(T3DDrawer* drawer, double time1, double time2) override;
  void DrawContent(T3DDrawer* drawer) override;
  TSysBitmap* GetColorLUT() override;
  void LoadProps(TVekObjectProps* props, bool reload) override;
  void SetTime(double time, bool recurse) override;
  void SetDefaults() override;
  TSize GetContentSize() override;
  int32_t GetReadiness(T3DDrawer* drawer, double time) override;
  void Dispose() override;
};

// Object factory and text-macro searches for videos, in front of next.
TRef<TVekObject> VideoObjectFactory(uint8_t type, TVekObject* parent, TVekObjectProps* props,
                                    const TObjectFactory& next);
TVekObject* FindMainVideo(TVekObject* object, String& name, TSize& size, const TFindMainImageFunc& next);
TVekObject* FindVideoByIndex(TVekObject* object, int32_t index, String& name, TSize& size,
                             const TFindImageByIndexFunc& next);
