// The player's start-up services include the clipboard's picture provider:
// without it a picture put on the clipboard is refused and none is read.
#include <gtest/gtest.h>

#include "app/ovClipbrd.h"
#include "player/program/ovVekProgram.h"
#include "render/ClipbrdPictures.h"

namespace in_ClipboardPicturesInstallTest {

TEST(PlayerServices, InstallTheImagingLibrarysClipboardPictures) {
  ClipboardPictures = nullptr;
  InstallPlayerServices();
  EXPECT_NE(dynamic_cast<TImagingClipboardPictures*>(ClipboardPictures), nullptr);
}

}  // namespace in_ClipboardPicturesInstallTest
