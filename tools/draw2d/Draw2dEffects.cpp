// draw2d commands of the effects module group (not built yet).
#include "Draw2d.h"

namespace draw2d {

int RunHsl(const TArgs&) { return Usage("Hsl: not available"); }

int RunShadow(const TArgs&) { return Usage("Shadow: not available"); }

}  // namespace draw2d
