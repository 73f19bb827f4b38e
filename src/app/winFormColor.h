// The application-wide default background colour of forms: white until the
// program sets another. Main thread.
#pragma once

#include "foundation/ovColors.h"

// Stores the colour and marks it set.
void SetFormBackColor(TFColor color);
// The stored colour and true when one was set; else white and false.
bool GetFormBackColor(TFColor& color);
