// Placeholder: the gain rule is being written.
#include "tovra_anr/tovra_anr_stages.h"

extern "C" void Tovra_ipcANR_CalcTempGain(Tovra_ANR_State *st, const int16_t *) {
    for (int32_t b = 0; b < st->bandCount; ++b) st->bandGain[b] = 32767;
}
