#include "show/ovMusicPlayerHook.h"

TShowMusicPlayerFactory& ShowMusicPlayerFactory() {
  static TShowMusicPlayerFactory factory;
  return factory;
}
