/*
 * Draws a transition by playing a separate effect slide built from a description node. Create
 * makes that slide through a sibling of the owning slide's producer and falls back to a cross-fade
 * when it cannot. For a frame, SetProgress moves the effect slide along its time line and stores
 * the progress, which SetSlides reads when it blends two backgrounds, so the progress has to be
 * set first. AttachEffecter then lends the two rendered slides to the effect images and notes each
 * loan in bound_, and DetachEffecter uses those notes to take them back.
 */
#include "show/VekSlideEffect.h"

#include <typeinfo>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "render/Dev3DEffects2.h"
#include "show/ovVekImageObject.h"

namespace {

int32_t ReadInt(TIniList* node, StringView key, int32_t def) { return TIniItem::AsInteger(TIniList::FindItem(node, key), def); }

// Depth first, an object before its children.
template <class F>
void ForEachObject(TVekObject* o, const F& f) {
  f(o);
  for (const TRef<TVekObject>& c : o->Children) ForEachObject(c.Get(), f);
}

// Exactly an image object: buttons and texts are images too but never
// stand for a rendered slide.
TVekImage* PlainImage(TVekObject* o) { return typeid(*o) == typeid(TVekImage) ? static_cast<TVekImage*>(o) : nullptr; }

// A null item fails the assertion as well, since dynamic_cast of null gives null.
TVekSlide* AsSlide(TDrawItem* item) {
  auto* slide = dynamic_cast<TVekSlide*>(item);
  OV_ASSERT(slide, u"VekSlideEffect: not a slide");
  return slide;
}

}  // namespace

TRef<TDrawFilter> TRealSlideFilter::Create(TRefObject* context, TIniList* node) {
  auto* slide = dynamic_cast<TVekSlide*>(context);
  OV_ASSERT(slide, u"VekSlideEffect: the transition's owner is not a slide");
  auto* own = dynamic_cast<TVekSlideProducer*>(slide->Producer);
  OV_ASSERT(own, u"VekSlideEffect: the slide has no slide producer");
  if (!node) return MakeRef<TAlphaFilter>();

  // The sizes below go to this sibling, so the owning slide's producer keeps its own settings.
  TRef<TVekSlideProducer> producer = own->MakeSiblingProducer();
  if (!producer) return MakeRef<TAlphaFilter>();
  producer->SetDesignSize(ReadInt(node, u"opt_scr_width", 1920), ReadInt(node, u"opt_scr_height", 1080));
  const TFloatPoint scale = own->GetScalePercent();
  // The slide's scale is a percentage: a natural width of 1920 at a scale of 50 gives a view width
  // of 960.
  const TSize view{RoundHalfEven32(static_cast<double>(slide->NaturalSize.X) * slide->GetScaleX() * 0.01),
                   RoundHalfEven32(static_cast<double>(slide->NaturalSize.Y) * slide->GetScaleY() * 0.01)};
  producer->SetViewSize(view, scale.X, scale.Y, own->IsFillMode());
  TRef<TVekSlide> effectSlide = producer->MakeCustomEffectSlide(node);
  // Without an effect slide there is nothing to draw: a cross-fade stands in.
  if (!effectSlide) return MakeRef<TAlphaFilter>();
  effectSlide->IsEffectSlide = true;

  auto f = MakeRef<TRealSlideFilter>();
  f->MarkSources = TIniItem::AsBoolean(TIniList::FindItem(node, u"TransparentBg"), false);
  f->CustomEffBg = ReadInt(node, u"CustomEffBg", 0);
  f->Producer = producer;
  f->Slide = effectSlide;
  f->SlideItem = effectSlide.Get();
  return f;
}

void TRealSlideFilter::SetProgress(float progress) {
  OV_ASSERT(Slide, u"VekSlideEffect: no effect slide");
  const TSlideTiming& t = Slide->Timing;
  // Progress maps linearly onto the slide's time range: with Start 1000 and Stop 3000, a progress
  // of 0.25 gives 1500.
  Slide->SetTimeAndUpdate(t.Start + static_cast<double>(progress) * (t.Stop - t.Start), true);
  LastProgress = progress;
}

void TRealSlideFilter::SetSlides(TDrawItem* outgoing, TDrawItem* incoming) {
  TVekSlide* out = AsSlide(outgoing);
  TVekSlide* in = AsSlide(incoming);
  OV_ASSERT(Slide, u"VekSlideEffect: no effect slide");
  auto take = [this](const TSlideBackground& bg) {
    Slide->SetBackgroundFile(bg.FileName);
    Slide->SetBackgroundSize(bg.Size);
    Slide->SetBackgroundColor1(bg.Color1);
    Slide->SetBackgroundColor2(bg.Color2);
    Slide->SetBackgroundKind(bg.Kind);
  };
  switch (CustomEffBg) {
    case 1:
      take(out->Background);
      Slide->SetLayerObjects(out, nullptr);
      break;
    case 2:
      take(in->Background);
      Slide->SetLayerObjects(in, nullptr);
      break;
    case 3: {
      take(out->Background);
      const TSlideBackground& b = in->Background;
      // LastProgress comes from the latest SetProgress call and is 0 before the first one.
      Slide->SetBackground2(LastProgress, b.Kind, b.Color1, b.Color2, b.FileName, b.Size);
      Slide->SetLayerObjects(out, in);
      break;
    }
    default:
      break;  // the effect slide keeps its own background
  }
}

// Appends a texture to each matching picture without looking for an earlier one, so a call has to
// be paired with DetachEffecter.
void TRealSlideFilter::AttachEffecter(TCustomD3DEffecter* effecter) {
  OV_ASSERT(Slide && effecter, u"VekSlideEffect: no effect slide or effecter");
  ForEachObject(Slide.Get(), [&](TVekObject* o) {
    TVekImage* image = PlainImage(o);
    if (!image || !image->Image) return;
    // Values 1 and 2 choose textures 0 and 1 of the effecter; an image with another value keeps
    // its own picture.
    const uint8_t which = image->ReplaceWithEffectBuffer;
    if (which != 1 && which != 2) return;
    TRenderTargetTexture* texture = effecter->GetSlideTexture(which - 1);
    if (!texture) return;
    image->Image->GetAttachments().emplace_back(texture);
    // The entry holds a reference to the picture, so it can still be cleaned up if the image
    // object has let it go by then.
    bound_.push_back({image->Image, texture});
  });
}

void TRealSlideFilter::DetachEffecter() {
  // Only what this filter attached comes off, one entry per binding.
  for (const TBound& b : bound_) {
    auto& list = b.Picture->GetAttachments();
    // Erasing invalidates the iterator, so the search stops at the first match. A picture bound
    // twice has two entries and loses one attachment for each.
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->Get() == b.Texture) {
        list.erase(it);
        break;
      }
  }
  bound_.clear();
  // The layers of the two slides are copied again every frame; holding them
  // past it would keep objects whose slide may be gone.
  if (Slide) {
    Slide->BackgroundObjects.clear();
    Slide->Background2Objects.clear();
  }
}

void TRealSlideFilter::PrepareResources(T3DDrawer* drawer) {
  if (Slide) Slide->PrepareResources(drawer);
}

void TRealSlideFilter::ReleaseResources() {
  if (Slide) Slide->ReleaseResources();
}

void TRealSlideFilter::Dispose() {
  // Has to come first: it clears the layer lists through Slide, which is released below.
  DetachEffecter();
  SlideItem = nullptr;
  Slide = nullptr;
  Producer = nullptr;
  TSlideEffFilter::Dispose();
}

void InstallSlideEffectFilter() {
  SlideEffectFilterFactory = [](TRefObject* context, const TVekEffect& effect) -> TRef<TDrawFilter> {
    // A Resource that is not a TIniList becomes a null node, for which Create returns the
    // cross-fade.
    return TRealSlideFilter::Create(context, dynamic_cast<TIniList*>(effect.Resource.Get()));
  };
}
