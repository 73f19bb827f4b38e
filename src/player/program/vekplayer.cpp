// vekplayer [SHOW] [-filename PROJECT.vek] [-slide N | -time MS] [switches]:
// plays a show in a window.
#include <exception>

#include "player/program/ovVekProgram.h"

int main() {
  try {
    return PlayerMain();
  } catch (...) {
    // Nothing reports an error that nothing caught: the status says it.
    EndProcess(217);
  }
}
