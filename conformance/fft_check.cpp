// SPDX-License-Identifier: BSD-3-Clause
// Check 2: the FFT the engine is linked against, on the inputs the engine
// gave our FFT in the staged runs, against what the engine relies on. The
// contract (forward unscaled, inverse divided by N, bins in natural order
// with either sign convention, the same for both directions, orders 8 and 9
// accepted, no byte written outside the 7296-byte area, past the destination
// or into the source, two areas independent) fails the check, each broken
// promise named. The error against a double-precision DFT is judged against
// what the engine tolerates: within our stand-in's figures it passes; less
// accurate but within the errors the threshold study shows harmless it
// passes with a note; beyond those it fails.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "checks.h"
#include "tovra_anr/tovra_anr_stages.h"
#include "vesk_common/vesk_common.h"

namespace anr_conf {

FftFunctions staticFft() {
    FftFunctions f;
    f.init = &Tovra_FFTInit_C_SC32;
    f.forward = &Tovra_FFTFwd_CToC_SC32_Sfs;
    f.inverse = &Tovra_FFTInv_CToC_SC32_Sfs;
    return f;
}

namespace {

constexpr double kTwoPi = 6.283185307179586476925;
constexpr int kGuard = 256;           // bytes watched on each side of the area
constexpr int32_t kMarker = 0x5A5A5A5A;

// Our stand-in's error on the engine's inputs, in LSB (printed beside the
// checked FFT's; the same on every architecture): forward 3.84 / 0.97 at
// order 8, 4.87 / 0.99 at order 9, inverse 0.51 / 0.20.
struct Accuracy {
    double max, rms;
};
constexpr Accuracy kOurForward[2] = {{3.84, 0.97}, {4.87, 0.99}};  // orders 8, 9
constexpr Accuracy kOurInverse[2] = {{0.51, 0.20}, {0.51, 0.20}};
// As accurate as ours: our figures plus about a quarter.
constexpr double kAsOursMargin = 1.25;
// What the engine tolerates: the threshold study (scripts/conformance-
// threshold.sh) moves each output component of our FFT by up to 8 LSB
// (-8, 0 or +8 with probabilities 1/4, 1/2, 1/4: RMS 8/sqrt(2)) and check 3
// stays at 56.8 dB and more; from 16 LSB on the engine's decisions turn. An
// FFT is within that range when its RMS error is at most ours with that
// spread added and its largest error at most ours plus 8 LSB.
constexpr double kHarmlessMoveLsb = 8.0;
Accuracy harmless(Accuracy ours) {
    return {ours.max + kHarmlessMoveLsb, std::sqrt(ours.rms * ours.rms + kHarmlessMoveLsb * kHarmlessMoveLsb / 2)};
}

// A gain further than this from 1 breaks the contract.
constexpr double kGainTolerance = 0.01;

// The orders in which an FFT may hand out its bins, as the reference bin of
// output bin k: natural with either sign convention (the same both ways is
// all the engine needs), or bit-reversed, which the engine cannot use.
enum BinOrder { kNatural, kMirrored, kBitReversed, kBitReversedMirrored, kBinOrders };
int referenceBin(BinOrder o, int k, int order) {
    const int n = 1 << order;
    int r = 0;
    if (o == kBitReversed || o == kBitReversedMirrored)
        for (int b = 0; b < order; ++b) r |= ((k >> b) & 1) << (order - 1 - b);
    else
        r = k;
    return o == kMirrored || o == kBitReversedMirrored ? (n - r) % n : r;
}

// Errors of one transform over the engine's blocks, against the reference
// bins of each possible order: the least-squares gain and the residual say
// which order it is; the error in LSB says how accurate it is.
struct Errors {
    double max[kBinOrders] = {}, sumSq[kBinOrders] = {}, dot[kBinOrders] = {}, refSq[kBinOrders] = {};
    double gotSq = 0;
    size_t count = 0;
    [[nodiscard]] double rms(int o) const { return count ? std::sqrt(sumSq[o] / count) : 0.0; }
    [[nodiscard]] double gain(int o) const { return refSq[o] > 0 ? dot[o] / refSq[o] : 0.0; }
    // Energy left after the best gain, relative to the output's.
    [[nodiscard]] double residual(int o) const {
        return gotSq > 0 && refSq[o] > 0 ? (gotSq - dot[o] * dot[o] / refSq[o]) / gotSq : 1.0;
    }
    [[nodiscard]] BinOrder best() const {
        int b = 0;
        for (int o = 1; o < kBinOrders; ++o)
            if (residual(o) < residual(b)) b = o;
        return static_cast<BinOrder>(b);
    }
};

// What is wrong with a gain, in words: "forward scaled by 1/N" and the like.
std::string gainFault(double gain, bool forward, int order) {
    const char *which = forward ? "forward" : "inverse";
    char text[160];
    if (gain < 0) {
        std::snprintf(text, sizeof text, "%s output negated (gain %.4f)", which, gain);
        return text;
    }
    const double log2Gain = std::log2(gain);
    const int k = std::fabs(log2Gain) < 30 ? static_cast<int>(std::lround(-log2Gain)) : 0;  // gain ~ 2^-k
    if (k != 0 && std::fabs(std::ldexp(gain, k) - 1.0) < kGainTolerance) {
        if (forward && k == order)
            std::snprintf(text, sizeof text, "forward scaled by 1/N (gain %.6f = 1/%d)", gain, 1 << order);
        else if (!forward && k == -order)
            std::snprintf(text, sizeof text, "inverse not divided by N (gain %.1f = %d)", gain, 1 << order);
        else if (k > 0)
            std::snprintf(text, sizeof text, "%s scaled by 1/%d (gain %.4f)", which, 1 << k, gain);
        else
            std::snprintf(text, sizeof text, "%s scaled by %d (gain %.4f)", which, 1 << -k, gain);
        return text;
    }
    std::snprintf(text, sizeof text, "%s gain %.4f (the engine needs 1)", which, gain);
    return text;
}

// The caller's memory as the engine gives it: the area at an address that is
// 8 but not 16 bytes aligned, guards around it; 32-byte aligned transform
// buffers with a guard after the destination.
struct Memory {
    alignas(32) unsigned char raw[VESK_FFT_SPEC_BYTES + 2 * kGuard + 8];
    alignas(32) int32_t src[2 * TOVRA_ANR_MAX_FFT];
    alignas(32) int32_t dst[2 * TOVRA_ANR_MAX_FFT + 64];
    unsigned char *area() { return raw + kGuard + 8; }
    void clearGuards() { std::memset(raw, 0xA5, sizeof raw); }
    [[nodiscard]] bool guardsIntact() const {
        for (int i = 0; i < kGuard + 8; ++i)
            if (raw[i] != 0xA5) return false;
        for (size_t i = kGuard + 8 + VESK_FFT_SPEC_BYTES; i < sizeof raw; ++i)
            if (raw[i] != 0xA5) return false;
        return true;
    }
};

// Double DFT of n interleaved complex values, exp(-2 pi i jk/n) (sign -1)
// or exp(+2 pi i jk/n) divided by n (sign +1).
std::vector<double> dft(const int32_t *x, int n, int sign) {
    std::vector<double> c(n), s(n), out(2 * static_cast<size_t>(n));
    for (int m = 0; m < n; ++m) c[m] = std::cos(kTwoPi * m / n), s[m] = std::sin(kTwoPi * m / n);
    const double scale = sign > 0 ? 1.0 / n : 1.0;
    for (int k = 0; k < n; ++k) {
        double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
            const int m = static_cast<int>((static_cast<int64_t>(j) * k) % n);
            const double wr = c[m], wi = sign * s[m], xr = x[2 * j], xi = x[2 * j + 1];
            re += xr * wr - xi * wi;
            im += xr * wi + xi * wr;
        }
        out[2 * static_cast<size_t>(k)] = re * scale;
        out[2 * static_cast<size_t>(k) + 1] = im * scale;
    }
    return out;
}

void addErrors(Errors &e, const int32_t *got, const std::vector<double> &want, int order) {
    const int n = 1 << order;
    for (int k = 0; k < n; ++k) {
        for (int o = 0; o < kBinOrders; ++o) {
            const size_t r = static_cast<size_t>(referenceBin(static_cast<BinOrder>(o), k, order));
            for (int part = 0; part < 2; ++part) {
                const double g = got[2 * k + part], w = want[2 * r + part], d = std::fabs(g - w);
                e.max[o] = std::max(e.max[o], d), e.sumSq[o] += d * d;
                e.dot[o] += g * w, e.refSq[o] += w * w;
            }
        }
        const double re = got[2 * k], im = got[2 * k + 1];
        e.gotSq += re * re + im * im;
        e.count += 2;
    }
}

// printf when the report is wanted.
__attribute__((format(printf, 2, 3))) void say(bool verbose, const char *format, ...) {
    if (!verbose) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

}  // namespace

bool checkFft(const FftFunctions &fft, const std::string &where, const FftInputs &inputs,
              bool *identicalToOurs, bool verbose, FftVerdict *verdict) {
    say(verbose, "\n== 2. platform FFT: %s ==\n", where.c_str());
    const FftFunctions ours = staticFft();
    static Memory mem, ref;  // the checked FFT's memory and our stand-in's
    bool pass = true, identical = true, contract = true;
    FftVerdict v;
    // Each broken promise once, with the transforms that break it.
    std::vector<std::pair<std::string, std::string>> faults;
    auto fault = [&](const std::string &what, const std::string &transform = "") {
        contract = false;
        for (auto &f : faults)
            if (f.first == what) {
                if (!transform.empty() && f.second.find(transform) == std::string::npos)
                    f.second += (f.second.empty() ? "" : ", ") + transform;
                return;
            }
        faults.emplace_back(what, transform);
    };
    std::vector<int32_t> firstForward[2];
    int conventions[2][2] = {{0, 0}, {0, 0}};  // [order][direction]: natural or mirrored
    double worstRatio = 1.0;                   // RMS error against ours'
    std::string worstWhere;
    Accuracy worst{0, 0}, worstLimit{0, 0};

    for (int oi = 0; oi < 2; ++oi) {
        const int order = 8 + oi, n = 1 << order;
        mem.clearGuards();
        ref.clearGuards();
        const int32_t status = fft.init(mem.area(), order);
        ours.init(ref.area(), order);
        if (status != 0) {
            char text[96];
            std::snprintf(text, sizeof text, "Tovra_FFTInit_C_SC32 refuses order %d (returned %d)", order,
                          static_cast<int>(status));
            fault(text);
            continue;
        }
        if (!mem.guardsIntact()) fault("Tovra_FFTInit_C_SC32 writes outside the 7296-byte area");
        for (int dir = 0; dir < 2; ++dir) {
            const bool forward = dir == 0;
            const auto &blocks = forward ? inputs.forward[oi] : inputs.inverse[oi];
            const auto fn = forward ? fft.forward : fft.inverse;
            const auto ourFn = forward ? ours.forward : ours.inverse;
            char label[32];
            std::snprintf(label, sizeof label, "order %d %s", order, forward ? "forward" : "inverse");
            Errors e, eo;
            for (const std::vector<int32_t> &block : blocks) {
                std::copy(block.begin(), block.end(), mem.src);
                std::fill(std::begin(mem.dst), std::end(mem.dst), kMarker);
                fn(mem.src, mem.dst, mem.area(), 0);
                if (!std::equal(block.begin(), block.end(), mem.src)) fault("a transform writes into its source", label);
                if (std::any_of(mem.dst + 2 * n, std::end(mem.dst), [](int32_t x) { return x != kMarker; }))
                    fault("a transform writes past its 2N destination values", label);
                if (!mem.guardsIntact()) fault("a transform writes outside the 7296-byte area", label);
                std::copy(block.begin(), block.end(), ref.src);
                ourFn(ref.src, ref.dst, ref.area(), 0);
                if (!std::equal(mem.dst, mem.dst + 2 * n, ref.dst)) identical = false;
                if (forward && firstForward[oi].empty()) firstForward[oi].assign(mem.dst, mem.dst + 2 * n);
                const std::vector<double> want = dft(block.data(), n, forward ? -1 : +1);
                addErrors(e, mem.dst, want, order);
                addErrors(eo, ref.dst, want, order);
            }
            if (blocks.empty()) {
                say(verbose, "  %s: FAIL: no engine blocks to run (check 1's run did not reach the transform)\n", label);
                pass = false;
                continue;
            }
            const BinOrder o = e.best();
            const double gain = e.gain(o);
            conventions[oi][dir] = o == kMirrored || o == kBitReversedMirrored;
            // A residual above 1 % of the output's energy: no order and no
            // gain makes it the transform of its input.
            const bool isDft = e.residual(o) < 0.01;
            const bool gainOk = std::fabs(gain - 1.0) <= kGainTolerance;
            const bool orderOk = o == kNatural || o == kMirrored;
            const Accuracy our = forward ? kOurForward[oi] : kOurInverse[oi];
            const Accuracy asOurs{our.max * kAsOursMargin, our.rms * kAsOursMargin}, limit = harmless(our);
            const Accuracy got{e.max[o], e.rms(o)};
            const char *verdictText = "ok";
            if (!isDft) {
                char text[128];
                std::snprintf(text, sizeof text, "the output is not the transform of the input in any bin order "
                                                 "(%.0f %% of its energy unexplained)", 100 * e.residual(o));
                fault(text, label);
                verdictText = "FAIL";
            } else if (!orderOk || !gainOk) {
                if (!orderOk) fault("bins in bit-reversed order", label);
                if (!gainOk) fault(gainFault(gain, forward, order), label);
                verdictText = "FAIL";
            } else if (got.max > limit.max || got.rms > limit.rms) {
                v.beyondTolerated = true;
                verdictText = "FAIL: less accurate than the engine tolerates";
            } else if (got.max > asOurs.max || got.rms > asOurs.rms) {
                v.lessAccurateThanOurs = true;
                verdictText = "ok, less accurate than ours";
            }
            if (isDft && orderOk && gainOk) {
                const double ratio = got.rms / our.rms;
                if (ratio > worstRatio || worstWhere.empty()) {
                    worstRatio = std::max(worstRatio, ratio), worstWhere = label;
                    worst = got, worstLimit = limit;
                }
            }
            say(verbose, "  %s %3zu engine blocks: max %.2f LSB, rms %.2f (our stand-in %.2f / %.2f; tolerated "
                        "%.2f / %.2f), gain %.4f%s  %s\n",
                label, blocks.size(), got.max, got.rms, eo.max[kNatural], eo.rms(kNatural), limit.max, limit.rms,
                gain, o == kMirrored ? " (mirrored bins)" : "", verdictText);
        }
        if (conventions[oi][0] != conventions[oi][1])
            fault("the inverse is not the inverse of the forward transform (their sign conventions differ)");
    }

    // Two areas of different orders set up one after the other and used in
    // turn: each must still give its own order's transform.
    if (!firstForward[0].empty() && !firstForward[1].empty()) {
        static Memory a, b;
        a.clearGuards(), b.clearGuards();
        fft.init(a.area(), 9);
        fft.init(b.area(), 8);
        const auto &block9 = inputs.forward[1].front(), &block8 = inputs.forward[0].front();
        std::copy(block9.begin(), block9.end(), a.src);
        std::copy(block8.begin(), block8.end(), b.src);
        fft.forward(a.src, a.dst, a.area(), 0);
        fft.forward(b.src, b.dst, b.area(), 0);
        if (!std::equal(firstForward[1].begin(), firstForward[1].end(), a.dst) ||
            !std::equal(firstForward[0].begin(), firstForward[0].end(), b.dst))
            fault("two areas of orders 9 and 8 used in turn do not give the transforms of one area alone");
    }

    if (contract)
        say(verbose, "  calling contract: Init 0 for orders 8 and 9 (area 8-byte aligned); forward unscaled, inverse "
                    "divided by N, bins in natural order; nothing written outside the area, past the destination or "
                    "into the source; two areas independent\n");
    for (const auto &f : faults)
        say(verbose, "  FAIL: %s%s%s%s\n", f.first.c_str(), f.second.empty() ? "" : " (", f.second.c_str(),
            f.second.empty() ? "" : ")");
    say(verbose, "  bit-identical to our stand-in on every block: %s\n", identical ? "yes" : "no");
    pass = pass && contract;
    char text[320];
    if (pass && v.beyondTolerated) {
        std::snprintf(text, sizeof text,
                      "less accurate than the engine tolerates: at %s max %.2f LSB, rms %.2f, beyond max %.2f / rms "
                      "%.2f, the errors the threshold study shows harmless; check 3 shows what it does to the output",
                      worstWhere.c_str(), worst.max, worst.rms, worstLimit.max, worstLimit.rms);
        v.note = text;
        say(verbose, "  FAIL: %s\n", text);
        pass = false;
    } else if (pass && v.lessAccurateThanOurs) {
        std::snprintf(text, sizeof text,
                      "less accurate than our stand-in (rms error %.1f times ours at %s: %.2f against %.2f LSB), "
                      "within what the engine tolerates (rms up to %.2f, max up to %.2f LSB)",
                      worstRatio, worstWhere.c_str(), worst.rms, worst.rms / worstRatio, worstLimit.rms,
                      worstLimit.max);
        v.note = text;
        say(verbose, "  note: %s\n", text);
    }
    v.contract = contract;
    for (const auto &f : faults) v.faults.push_back(f.first);
    v.pass = pass;
    *identicalToOurs = identical && pass;
    v.identical = *identicalToOurs;
    if (verdict != nullptr) *verdict = v;
    say(verbose, "platform FFT: %s%s\n", pass ? "PASS" : "FAIL",
        pass && v.lessAccurateThanOurs ? " (less accurate than our stand-in, within what the engine tolerates)" : "");
    return pass;
}

}  // namespace anr_conf
