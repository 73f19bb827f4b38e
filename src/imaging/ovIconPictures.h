// The picture services of the icon readers (ovIconUtils, ovIcoFile), which
// sit below this library: PNG icon images through the picture loader for
// ".png", icon DIBs through ReadIconDib, mip levels of the image stores and
// bilinear scaling. Installed into IconPicturesHook at start-up.
#pragma once

#include "app/ovIconUtils.h"
#include "imaging/ovImage.h"

// The TImage an icon reader handed out; nil for nil or another object.
TImage* AsImage(TRefObject* image);
TRef<TImage> AsImage(const TIconImage& image);

// The implementation installed at start-up (also installs it, for tests
// that run before start-up is complete).
TIconPictures* InstallIconPictures();
