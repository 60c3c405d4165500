// SPDX-License-Identifier: BSD-3-Clause
// The engine interface: sizing, initialisation in caller memory, parameter
// validation, reading and replacing the parameters, the version record and
// the per-frame entry point.
#include <atomic>
#include <cstddef>
#include <cstring>

#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_stages.h"
#include "vesk_common/vesk_common.h"

// ---- Record layouts the interface promises ----------------------------------

static_assert(sizeof(Tovra_ANR_Params) == 20 && alignof(Tovra_ANR_Params) == 4);
static_assert(offsetof(Tovra_ANR_Params, rateFlag) == 0);
static_assert(offsetof(Tovra_ANR_Params, hpfEnable) == 1);
static_assert(offsetof(Tovra_ANR_Params, maxAttenDb) == 2);
static_assert(offsetof(Tovra_ANR_Params, lowBandSnrScale) == 4);
static_assert(offsetof(Tovra_ANR_Params, vadThresholdDb) == 6);
static_assert(offsetof(Tovra_ANR_Params, subbandVadBias) == 8);
static_assert(offsetof(Tovra_ANR_Params, highBandNoiseSlope) == 10);
static_assert(offsetof(Tovra_ANR_Params, highBandAttenSlope) == 12);
static_assert(offsetof(Tovra_ANR_Params, tonalVadEnable) == 14);
static_assert(offsetof(Tovra_ANR_Params, reserved15) == 15);
static_assert(offsetof(Tovra_ANR_Params, reserved16) == 16);

static_assert(sizeof(Tovra_ANR_Version) == 192);
static_assert(offsetof(Tovra_ANR_Version, versionText) == 64);
static_assert(offsetof(Tovra_ANR_Version, buildTime) == 128);

// Init lays the state at the first 8-byte boundary of the caller's block, on
// every ABI (the header declares the record 8-aligned, where its pointers
// alone would give 4 on 32-bit targets), and only such handles are accepted.
// The state begins up to 7 bytes into the block and must still fit.
constexpr uintptr_t kStateAlignment = 8;
static_assert(alignof(Tovra_ANR_State) == kStateAlignment);
static_assert(sizeof(Tovra_ANR_State) <= TOVRA_ANR_MEMORY_SIZE - (kStateAlignment - 1));
static_assert(offsetof(Tovra_ANR_State, tag) == 0);
static_assert(offsetof(Tovra_ANR_State, fftSpec) % 8 == 0, "the FFT area must be 8-byte aligned");
static_assert(sizeof(Tovra_ANR_State::fftSpec) == VESK_FFT_SPEC_BYTES);
// The header holds the nine parameter fields laid out as in the record.
#define TOVRA_SAME_PLACE(field)                                                          \
    static_assert(offsetof(Tovra_ANR_State, field) - offsetof(Tovra_ANR_State, rateFlag) == \
                      offsetof(Tovra_ANR_Params, field) &&                                   \
                  sizeof(Tovra_ANR_State::field) == sizeof(Tovra_ANR_Params::field))
TOVRA_SAME_PLACE(hpfEnable);
TOVRA_SAME_PLACE(maxAttenDb);
TOVRA_SAME_PLACE(lowBandSnrScale);
TOVRA_SAME_PLACE(vadThresholdDb);
TOVRA_SAME_PLACE(subbandVadBias);
TOVRA_SAME_PLACE(highBandNoiseSlope);
TOVRA_SAME_PLACE(highBandAttenSlope);
TOVRA_SAME_PLACE(tonalVadEnable);
#undef TOVRA_SAME_PLACE

namespace {

constexpr uint32_t kMemorySize = TOVRA_ANR_MEMORY_SIZE;

struct RateConfig {
    int32_t fftLen, winLen, frameLen, bandCount, fftOrder;
    const int16_t *hpfCoefA, *hpfCoefB, *window;
};

const RateConfig kRates[2] = {
    {256, 160, 80, 24, 8, tovra_ipcanr_hpFilterCoefA_8k, tovra_ipcanr_hpFilterCoefB_8k,
     tovra_ipcanr_fftWinCoef_8k},
    {512, 320, 160, 30, 9, tovra_ipcanr_hpFilterCoefA_16k, tovra_ipcanr_hpFilterCoefB_16k,
     tovra_ipcanr_fftWinCoef_16k},
};

const Tovra_ANR_Version kVersion = {
    "DS-5_RVDS4.0",
    "Tovra Audio V100R006C00 ARM ANR",
    "15:54:14 Dec 25 2017",
};

// Field validation shared by Init, Check and SetParams; the first failing
// field, in record order (but hpfEnable before maxAttenDb), decides the code.
int32_t validateFields(const Tovra_ANR_Params &p, bool checkRate) {
    if (checkRate && p.rateFlag > 1) return TOVRA_ANR_ERR_RATE_FLAG;
    if (p.hpfEnable > 1) return TOVRA_ANR_ERR_HPF_ENABLE;
    if (p.maxAttenDb > 25) return TOVRA_ANR_ERR_MAX_ATTEN;
    if (p.lowBandSnrScale < 16384) return TOVRA_ANR_ERR_LOW_BAND_SCALE;
    if (p.vadThresholdDb < 10 || p.vadThresholdDb > 30) return TOVRA_ANR_ERR_VAD_THRESHOLD;
    if (p.subbandVadBias > 1024) return TOVRA_ANR_ERR_SUBBAND_BIAS;
    if ((p.highBandNoiseSlope >> 3) > 3070) return TOVRA_ANR_ERR_HIGH_BAND_SLOPE;
    if (p.highBandAttenSlope < 0) return TOVRA_ANR_ERR_HIGH_BAND_SLOPE;
    if (p.tonalVadEnable > 1) return TOVRA_ANR_ERR_TONAL_ENABLE;
    return TOVRA_ANR_OK;
}

// The eight fields that SetParams may change (all but rateFlag), field by
// field between the record and the state header, which name them alike.
// Field-wise copies leave the record's reserved bytes alone.
template <typename Dst, typename Src>
void copyTunables(Dst &d, const Src &s) {
    d.hpfEnable = s.hpfEnable;
    d.maxAttenDb = s.maxAttenDb;
    d.lowBandSnrScale = s.lowBandSnrScale;
    d.vadThresholdDb = s.vadThresholdDb;
    d.subbandVadBias = s.subbandVadBias;
    d.highBandNoiseSlope = s.highBandNoiseSlope;
    d.highBandAttenSlope = s.highBandAttenSlope;
    d.tonalVadEnable = s.tonalVadEnable;
}

// The live state behind a handle, or null when the handle does not carry the
// tag. Init only ever hands out 8-byte-aligned handles, so a misaligned one
// is rejected before anything is read through it as a state.
Tovra_ANR_State *taggedState(void *handle) {
    if (reinterpret_cast<uintptr_t>(handle) % kStateAlignment != 0) return nullptr;
    uint32_t tag;
    std::memcpy(&tag, handle, sizeof tag);
    return tag == TOVRA_ANR_TAG ? static_cast<Tovra_ANR_State *>(handle) : nullptr;
}

}  // namespace

extern "C" {

const Tovra_ANR_Params g_stTovra_ANR_Params = {
    0,      // rateFlag: 8 kHz
    1,      // hpfEnable
    25,     // maxAttenDb
    32767,  // lowBandSnrScale
    25,     // vadThresholdDb
    0,      // subbandVadBias
    0,      // highBandNoiseSlope
    0,      // highBandAttenSlope
    1,      // tonalVadEnable
    0,
    0,
};

int32_t Tovra_ipcANR_GetSize(uint32_t *size) {
    if (size == nullptr) return TOVRA_ANR_ERR_NULL_SIZE;
    *size = kMemorySize;
    return TOVRA_ANR_OK;
}

int32_t Tovra_ipcANR_Init(void **handle, void *memBlock, uint32_t memSize,
                          const Tovra_ANR_Params *params) {
    if (handle == nullptr) return TOVRA_ANR_ERR_NULL_HANDLE;
    if (memBlock == nullptr) return TOVRA_ANR_ERR_NULL_MEMORY;
    if (params == nullptr) return TOVRA_ANR_ERR_NULL_PARAMS;
    if (const int32_t rc = validateFields(*params, true); rc != TOVRA_ANR_OK) return rc;
    if (memSize < kMemorySize) return TOVRA_ANR_ERR_MEMORY_SIZE;

    const uintptr_t start = reinterpret_cast<uintptr_t>(memBlock);
    const uintptr_t aligned = (start + (kStateAlignment - 1)) & ~(kStateAlignment - 1);
    auto *st = reinterpret_cast<Tovra_ANR_State *>(aligned);
    std::memset(st, 0, sizeof *st);

    st->rateFlag = params->rateFlag;
    copyTunables(*st, *params);

    const RateConfig &rate = kRates[params->rateFlag];
    st->fftLen = rate.fftLen;
    st->winLen = rate.winLen;
    st->frameLen = rate.frameLen;
    st->bandCount = rate.bandCount;
    st->hpfCoefA = rate.hpfCoefA;
    st->hpfCoefB = rate.hpfCoefB;
    st->fftWindow = rate.window;

    if (Tovra_FFTInit_C_SC32(st->fftSpec, rate.fftOrder) != 0) return TOVRA_ANR_ERR_FFT_INIT;

    st->tonal.tonalThrMin = 0x140000;
    st->tonal.tonalThrRef = 0x158000;
    st->tonal.tonalThrMax = 0x160000;
    Tovra_ipcANR_Vec_Set_Int16(st->minGainPrevSnr, TOVRA_ANR_MAX_BANDS, 512);        // 1.0 in Q9
    Tovra_ipcANR_Vec_Set_Int16(st->tempGainBandFactor, TOVRA_ANR_MAX_BANDS, 31129);  // 0.95 in Q15

    // The tag marks the state as ready, so it is the last write.
    std::atomic_signal_fence(std::memory_order_release);
    st->tag = TOVRA_ANR_TAG;

    *handle = st;
    return TOVRA_ANR_OK;
}

int32_t Tovra_ipcANR_Check(const Tovra_ANR_Params *params, uint8_t checkRate) {
    if (params == nullptr) return TOVRA_ANR_ERR_NULL_PARAMS;
    return validateFields(*params, checkRate == 1);
}

int32_t Tovra_ipcANR_SetParams(void *handle, const Tovra_ANR_Params *params) {
    if (handle == nullptr) return TOVRA_ANR_ERR_NULL_HANDLE;
    if (params == nullptr) return TOVRA_ANR_ERR_NULL_PARAMS;
    Tovra_ANR_State *st = taggedState(handle);
    if (st == nullptr) return TOVRA_ANR_ERR_BAD_HANDLE;
    if (const int32_t rc = validateFields(*params, false); rc != TOVRA_ANR_OK) return rc;
    copyTunables(*st, *params);
    return TOVRA_ANR_OK;
}

int32_t Tovra_ipcANR_GetParams(void *handle, Tovra_ANR_Params *params) {
    if (handle == nullptr) return TOVRA_ANR_ERR_NULL_HANDLE;
    if (params == nullptr) return TOVRA_ANR_ERR_NULL_PARAMS;
    const Tovra_ANR_State *st = taggedState(handle);
    if (st == nullptr) return TOVRA_ANR_ERR_BAD_HANDLE;
    // Bytes 15..19 of the caller's record stay as they were.
    params->rateFlag = st->rateFlag;
    copyTunables(*params, *st);
    return TOVRA_ANR_OK;
}

int32_t Tovra_ipcANR_GetVersion(const Tovra_ANR_Version **version) {
    if (version == nullptr) return TOVRA_ANR_ERR_NULL_VERSION;
    *version = &kVersion;
    return TOVRA_ANR_OK;
}

int32_t Tovra_ipcANR_Apply(void *handle, const int16_t *input, int16_t *output) {
    if (handle == nullptr) return TOVRA_ANR_ERR_NULL_HANDLE;
    if (input == nullptr) return TOVRA_ANR_ERR_NULL_INPUT;
    if (output == nullptr) return TOVRA_ANR_ERR_NULL_OUTPUT;
    Tovra_ANR_State *st = taggedState(handle);
    if (st == nullptr) return TOVRA_ANR_ERR_BAD_HANDLE;
    Tovra_ipcANR_Process(st, input, output);
    return TOVRA_ANR_OK;
}

}  // extern "C"
