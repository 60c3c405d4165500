// Placeholder, being written.
#include "tovra_anr/tovra_anr_stages.h"
extern "C" void Tovra_ipcANR_VAD3_Subband(Tovra_ANR_State *, const int32_t *) {}
