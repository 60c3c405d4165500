// Placeholder, being written.
#include "tovra_anr/tovra_anr_stages.h"
extern "C" {
const int16_t tovra_ipcanr_smoothCoef[24] = {};
int32_t Tovra_ipcANR_VAD2_Frame(Tovra_ANR_State *, const int32_t *, const int32_t *) { return 0; }
}
