// draw2d commands of the affine module group (not built yet).
#include "Draw2d.h"

namespace draw2d {

int RunAffine(const TArgs&) { return Usage("Affine: not available"); }

int RunThumb(const TArgs&) { return Usage("Thumb: not available"); }

int RunNinePatch(const TArgs&) { return Usage("NinePatch: not available"); }

}  // namespace draw2d
