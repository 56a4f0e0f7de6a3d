/*
 * A negative spot means the default for the size; 0 stays sharp.
 */
#include "beam/look.h"

float lookSpot(const BeamLook& look, int size) { return look.spot < 0.f ? defaultBeamSpot(size) : look.spot; }
