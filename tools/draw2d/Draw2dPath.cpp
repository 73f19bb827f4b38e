// draw2d commands of the path module group (not built yet).
#include "Draw2d.h"

namespace draw2d {

int RunPath(const TArgs&) { return Usage("Path: not available"); }

}  // namespace draw2d
