/*
 * Opens music streams and holds the one shared player factory.
 */
#include "media/udMusic3.h"

TRef<TStream> TMusicPlayer::OpenStream(const String& fileName) {
  if (OnOpenStream) return OnOpenStream(this, fileName);
  return ovStream::ReadFile(fileName);
}

TMusicPlayerFactoryFunc& MusicPlayerFactory() {
  // Constructed on first call, so other files' start-up code can already assign it.
  static TMusicPlayerFactoryFunc factory;
  return factory;
}
