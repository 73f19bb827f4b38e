/*
 * Holds the program-wide factory and hooks as function-local statics, each constructed on its
 * first call.
 */
#include "show/ovMusicPlayerHook.h"

TShowMusicPlayerFactory& ShowMusicPlayerFactory() {
  static TShowMusicPlayerFactory factory;
  return factory;
}

TShowMusicStateHook& ShowMusicStateHook() {
  static TShowMusicStateHook hook;
  return hook;
}

TShowMusicStepHook& ShowMusicStepHook() {
  static TShowMusicStepHook hook;
  return hook;
}
