// Placeholder, being written.
#include "tovra_anr/tovra_anr_stages.h"
extern "C" {
const int16_t g_sAnrMinDisTab[64] = {};
int32_t Tovra_ipcANR_TonalStabDet(Tovra_ANR_TonalState *, const int32_t *) { return 0; }
int32_t Tovra_ipcANR_TonalDet_MiniFreqEnerg(Tovra_ANR_TonalState *, const int32_t *, int16_t *, int16_t *) { return 0; }
void Tovra_ipcANR_TonalDet_EnergDev_Relation(const Tovra_ANR_TonalState *, const int16_t *, const int16_t *, int16_t, int16_t *, int16_t *) {}
int32_t Tovra_ipcANR_EngerDev_Smooth(Tovra_ANR_TonalState *, const int16_t *, int16_t, int16_t *) { return 0; }
int32_t Tovra_ipcANR_LongVoiceJudge(Tovra_ANR_TonalState *, int16_t) { return 0; }
}
