/*
 * Answers every hit test on a page itself with a miss.
 */
#include "forms/ovStdTabControl.h"

bool TFramePage::ContainsPoint(int32_t, int32_t) { return false; }
