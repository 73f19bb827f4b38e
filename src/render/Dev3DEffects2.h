// Turning a show's effect record into the transition filter of its kind and
// variant, with its parameters, and the hook through which the show's
// slide-effect module supplies custom transitions.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "render/ovDrawFilter.h"
#include "render/ovVekTypes2.h"

// Creates a custom slide transition (kind 12) for the drawable item of the
// incoming slide (context) and the effect; empty until the show's
// slide-effect module installs its creator.
extern std::function<TRef<TDrawFilter>(TRefObject* context, const TVekEffect& effect)> SlideEffectFilterFactory;

// The filter for the effect's kind and variant flags for a rectangle of the
// given size, or none when a kind that needs a variant flag has none set.
// Parameters missing from the effect's arrays read as false or 0.
TRef<TDrawFilter> MakeTransitionFilter(int32_t width, int32_t height, const TVekEffect& effect, double duration, TRefObject* context);

// As MakeTransitionFilter for the rectangle, then initialised with the
// rectangle, the duration (milliseconds) and a softness of the rectangle's
// width x softnessFactor. None for no effect.
TRef<TDrawFilter> CreateTransitionFilter(const TRect& rect, const TVekEffect* effect, double duration, double softnessFactor,
                                         TRefObject* context);
