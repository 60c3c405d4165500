// SPDX-License-Identifier: BSD-3-Clause
// Stage names, the layout digest and the reference file format:
//   "ANRCONF1", u64 layout, u32 cases, u32 frames, u32 stages, then per case
//   stages x u64 totals and frames x stages check bytes.
#include "reference.h"

#include <cstring>

#include "digest.h"
#include "signals.h"

namespace anr_conf {

const StageInfo kStageInfo[kStages] = {
    {"pre-processing", "Tovra_ipcANR_PreProcess: high-pass filter, framing, analysis window"},
    {"forward transform", "Tovra_ipcANR_FFT: block scaling and the forward FFT"},
    {"power spectrum", "Tovra_ipcANR_Calc_Pow: per-band bin powers and bandShift"},
    {"band magnitudes", "Tovra_ipcANR_BinToBand: bandMagnitude and the rescaled bins 12..75"},
    {"stable-tone detector", "Tovra_ipcANR_TonalStabDet: tonalFlag and its state"},
    {"sub-band detector", "Tovra_ipcANR_VAD3_Subband: bandPresence and its floors"},
    {"first frame detector", "Tovra_ipcANR_VAD1_Frame: vad1Flag, loudNoiseFlag and its levels"},
    {"second frame detector", "Tovra_ipcANR_VAD2_Frame: vad2Flag and its distance ring"},
    {"noise estimate", "Tovra_ipcANR_CalcNoise: noiseMagnitude, noiseAvg"},
    {"band gains", "band SNR, Tovra_ipcANR_CalcTempGain, gain smoothing, bin gains, weighted spectrum"},
    {"inverse transform", "Tovra_ipcANR_IFFT: block scaling and the inverse FFT"},
    {"output frame", "de-normalisation, synthesis window, overlap-add"},
};

namespace {

constexpr char kMagic[8] = {'A', 'N', 'R', 'C', 'O', 'N', 'F', '1'};

void put32(std::vector<uint8_t> &v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put64(std::vector<uint8_t> &v, uint64_t x) {
    for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
uint64_t get(const uint8_t *p, int bytes) {
    uint64_t x = 0;
    for (int i = 0; i < bytes; ++i) x |= static_cast<uint64_t>(p[i]) << (8 * i);
    return x;
}

}  // namespace

uint64_t layoutDigest() {
    Digest d;
    for (const Case &c : cases()) {
        for (char ch : c.name) d.add(static_cast<uint8_t>(ch));
        const Tovra_ANR_Params &p = c.params;
        d.add(p.rateFlag), d.add(p.hpfEnable), d.add(p.maxAttenDb), d.add(p.lowBandSnrScale);
        d.add(p.vadThresholdDb), d.add(p.subbandVadBias), d.add(p.highBandNoiseSlope);
        d.add(p.highBandAttenSlope), d.add(p.tonalVadEnable);
    }
    d.add(int32_t{kFrames});
    for (const StageInfo &s : kStageInfo)
        for (const char *ch = s.name; *ch; ++ch) d.add(static_cast<uint8_t>(*ch));
    return d.value();
}

std::vector<uint8_t> serialise(const Reference &r) {
    std::vector<uint8_t> v(kMagic, kMagic + sizeof kMagic);
    put64(v, r.layout);
    put32(v, static_cast<uint32_t>(r.cases.size()));
    put32(v, static_cast<uint32_t>(kFrames));
    put32(v, static_cast<uint32_t>(kStages));
    for (const CaseDigests &c : r.cases) {
        for (uint64_t t : c.total) put64(v, t);
        for (const auto &frame : c.perFrame) v.insert(v.end(), frame.begin(), frame.end());
    }
    return v;
}

bool parse(const uint8_t *data, size_t size, Reference &out, std::string &error) {
    constexpr size_t kHeader = sizeof kMagic + 8 + 12;
    if (size < kHeader || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        error = "not a reference digest file";
        return false;
    }
    out.layout = get(data + 8, 8);
    const uint64_t caseCount = get(data + 16, 4), frames = get(data + 20, 4), stages = get(data + 24, 4);
    if (out.layout != layoutDigest() || caseCount != cases().size() || frames != kFrames || stages != kStages) {
        error = "the reference was made for other cases, parameters, frames or stages than this kit runs "
                "(regenerate it with scripts/update-conformance-digests.sh)";
        return false;
    }
    const size_t perCase = kStages * 8 + static_cast<size_t>(kFrames) * kStages;
    if (size != kHeader + caseCount * perCase) {
        error = "the reference digest file has the wrong length";
        return false;
    }
    out.cases.assign(caseCount, {});
    const uint8_t *p = data + kHeader;
    for (CaseDigests &c : out.cases) {
        for (uint64_t &t : c.total) t = get(p, 8), p += 8;
        c.perFrame.resize(kFrames);
        for (auto &frame : c.perFrame) std::memcpy(frame.data(), p, kStages), p += kStages;
    }
    return true;
}

}  // namespace anr_conf
