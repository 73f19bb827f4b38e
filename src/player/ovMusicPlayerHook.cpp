/*
 * Keeps one process-wide music player factory that callers read or replace through the returned
 * reference.
 */
#include "player/ovMusicPlayerHook.h"

TShowMusicPlayerFactory& ShowMusicPlayerFactory() {
  static TShowMusicPlayerFactory factory;
  return factory;
}
