// Placeholder, being written.
#include "tovra_anr/tovra_anr_stages.h"
extern "C" int32_t Tovra_ipcANR_VAD1_Frame(Tovra_ANR_State *, const int32_t *, uint32_t) { return 0; }
