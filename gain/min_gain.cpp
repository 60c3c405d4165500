// Placeholder: the minimum-gain rule is being written.
#include "tovra_anr/tovra_anr_stages.h"

extern "C" const int16_t GAIN_MIN[26] = {};
extern "C" void Tovra_ipcANR_CalcGain(Tovra_ANR_State *, const int32_t *, int16_t *) {}
extern "C" void Tovra_ipcANR_GainMultMag(const Tovra_ANR_State *, const int16_t *, int32_t *) {}
