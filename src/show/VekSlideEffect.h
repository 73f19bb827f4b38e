// A transition authored as a slide of its own: the effect slide is built
// from the transition's description through a producer of its own, follows
// the transition's progress on its time line, can take the background (and
// background layer) of the outgoing or incoming slide, and its effect-buffer
// images show the two rendered slides while the drawer draws it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ovIni.h"
#include "render/DrawManager3D3.h"
#include "show/ovVekSlide.h"
#include "show/ovVekSlideProducer.h"

class TRealSlideFilter : public TSlideEffFilter {
 public:
  // Which background the effect slide draws: 0 its own, 1 the outgoing
  // slide's, 2 the incoming slide's, 3 the outgoing one with the incoming
  // one blended in by the progress.
  int32_t CustomEffBg = 0;
  float LastProgress = 0;
  TRef<TVekSlideProducer> Producer;
  TRef<TVekSlide> Slide;  // the effect slide; SlideItem points to it

  // The filter of the custom transition that slide (a TVekSlide made by a
  // TVekSlideProducer) owns, described by node; a cross-fade without a node
  // or when no effect slide can be made of it.
  static TRef<TDrawFilter> Create(TRefObject* slide, TIniList* node);

  // Binds the effecter's two slide textures to the effect-buffer images.
  void AttachEffecter(TCustomD3DEffecter* effecter) override;
  // Takes them off again, so no picture keeps them past the frame.
  void DetachEffecter() override;
  void PrepareResources(T3DDrawer* drawer) override;
  void ReleaseResources() override;
  void SetProgress(float progress) override;
  // Copies the background chosen by CustomEffBg into the effect slide.
  void SetSlides(TDrawItem* outgoing, TDrawItem* incoming) override;
  void Dispose() override;

 private:
  struct TBound {
    TRef<TImage> Picture;
    TCustomTexture* Texture;  // compared only
  };
  std::vector<TBound> bound_;
};

// Makes custom transitions (effect kind 12) with TRealSlideFilter: the
// effect's Resource is the description node.
void InstallSlideEffectFilter();
