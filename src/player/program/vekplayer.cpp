// vekplayer [SHOW] [-filename PROJECT.vek] [-slide N | -time MS] [switches]:
// plays a show in a window.
#include "player/program/ovVekProgram.h"

int main() { return PlayerMain(); }
