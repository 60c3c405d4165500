// Placeholder: the noise estimate is being written.
#include "tovra_anr/tovra_anr_stages.h"

extern "C" void Tovra_ipcANR_CalcNoise(Tovra_ANR_State *, const int32_t *, int16_t, int16_t) {}
