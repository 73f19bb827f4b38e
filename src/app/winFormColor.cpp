#include "app/winFormColor.h"

namespace {
TFColor FormBackColor{255, 255, 255};
bool FormBackColorSet = false;
}  // namespace

void SetFormBackColor(TFColor color) {
  FormBackColor = color;
  FormBackColorSet = true;
}

bool GetFormBackColor(TFColor& color) {
  color = FormBackColorSet ? FormBackColor : TFColor{255, 255, 255};
  return FormBackColorSet;
}
