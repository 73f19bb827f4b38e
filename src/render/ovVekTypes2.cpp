#include "render/ovVekTypes2.h"

void TVekEffect::SetSmoothLine(double value) { SmoothLine = value < 0.1 ? 0.001 : value; }

void TVekEffect::Dispose() {
  Resource.Reset();
  TRefObject::Dispose();
}

void TVekFilter::Dispose() {
  Effect.Reset();
  Filter.Reset();
  TRefObject::Dispose();
}
