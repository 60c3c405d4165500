// Check 2: the FFT the engine is linked against, on the inputs the engine
// gave our FFT in the staged runs, against the contract the engine relies
// on: forward unscaled, inverse divided by N, bins in natural order (either
// sign convention, the same for both directions), orders 8 and 9, the error
// against a double-precision DFT within bounds set from our stand-in's
// figures, and no byte written outside the 7296-byte area, past the
// destination or into the source.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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

// Bounds in LSB on the engine's inputs: our stand-in's figures on these
// inputs (printed beside them; forward 3.84 / 0.97 at order 8, 4.87 / 0.99
// at order 9, inverse 0.51 / 0.20, the same on every architecture) plus
// about a quarter.
struct Bound {
    double max, rms;
};
constexpr Bound kForwardBound[2] = {{4.8, 1.22}, {6.1, 1.24}};  // orders 8, 9
constexpr Bound kInverseBound[2] = {{0.65, 0.25}, {0.65, 0.25}};

struct Errors {
    double max[2] = {0, 0}, sumSq[2] = {0, 0};  // per sign convention: 0 natural, 1 mirrored
    double dot = 0, refSq = 0;                  // for the gain, natural convention
    size_t count = 0;
    [[nodiscard]] double rms(int c) const { return count ? std::sqrt(sumSq[c] / count) : 0.0; }
};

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

void addErrors(Errors &e, const int32_t *got, const std::vector<double> &want, int n) {
    for (int k = 0; k < n; ++k) {
        const int mirrored = (n - k) % n;
        for (int part = 0; part < 2; ++part) {
            const double g = got[2 * k + part];
            const double w0 = want[2 * static_cast<size_t>(k) + part];
            const double w1 = want[2 * static_cast<size_t>(mirrored) + part];
            const double e0 = std::fabs(g - w0), e1 = std::fabs(g - w1);
            e.max[0] = std::max(e.max[0], e0), e.sumSq[0] += e0 * e0;
            e.max[1] = std::max(e.max[1], e1), e.sumSq[1] += e1 * e1;
            e.dot += g * w0, e.refSq += w0 * w0;
            ++e.count;
        }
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
              bool *identicalToOurs, bool verbose) {
    say(verbose, "\n== 2. platform FFT: %s ==\n", where.c_str());
    const FftFunctions ours = staticFft();
    static Memory mem, ref;  // the checked FFT's memory and our stand-in's
    bool pass = true, identical = true, contract = true;
    std::vector<std::string> faults;
    auto fault = [&](const std::string &what) {
        if (std::find(faults.begin(), faults.end(), what) == faults.end()) faults.push_back(what);
        contract = false;
    };
    std::vector<int32_t> firstForward[2];
    int conventions[2][2] = {{0, 0}, {0, 0}};  // [order][direction]

    for (int oi = 0; oi < 2; ++oi) {
        const int order = 8 + oi, n = 1 << order;
        mem.clearGuards();
        ref.clearGuards();
        const int32_t status = fft.init(mem.area(), order);
        ours.init(ref.area(), order);
        if (status != 0) {
            say(verbose, "  order %d: FAIL: Tovra_FFTInit_C_SC32 returned %d\n", order, status);
            pass = false;
            continue;
        }
        if (!mem.guardsIntact()) fault("Tovra_FFTInit_C_SC32 writes outside the 7296-byte area");
        for (int dir = 0; dir < 2; ++dir) {
            const auto &blocks = dir == 0 ? inputs.forward[oi] : inputs.inverse[oi];
            const auto fn = dir == 0 ? fft.forward : fft.inverse;
            const auto ourFn = dir == 0 ? ours.forward : ours.inverse;
            Errors e, eo;
            for (const std::vector<int32_t> &block : blocks) {
                std::copy(block.begin(), block.end(), mem.src);
                std::fill(std::begin(mem.dst), std::end(mem.dst), kMarker);
                fn(mem.src, mem.dst, mem.area(), 0);
                if (!std::equal(block.begin(), block.end(), mem.src)) fault("a transform writes into its source");
                if (std::any_of(mem.dst + 2 * n, std::end(mem.dst), [](int32_t v) { return v != kMarker; }))
                    fault("a transform writes past its 2N destination values");
                if (!mem.guardsIntact()) fault("a transform writes outside the 7296-byte area");
                std::copy(block.begin(), block.end(), ref.src);
                ourFn(ref.src, ref.dst, ref.area(), 0);
                if (!std::equal(mem.dst, mem.dst + 2 * n, ref.dst)) identical = false;
                if (dir == 0 && firstForward[oi].empty()) firstForward[oi].assign(mem.dst, mem.dst + 2 * n);
                const std::vector<double> want = dft(block.data(), n, dir == 0 ? -1 : +1);
                addErrors(e, mem.dst, want, n);
                addErrors(eo, ref.dst, want, n);
            }
            const int conv = e.rms(1) < e.rms(0) ? 1 : 0;
            conventions[oi][dir] = conv;
            const Bound b = dir == 0 ? kForwardBound[oi] : kInverseBound[oi];
            const bool ok = e.max[conv] <= b.max && e.rms(conv) <= b.rms;
            const double gain = e.refSq > 0 ? e.dot / e.refSq : 0.0;
            say(verbose, "  order %d %-7s %3zu engine blocks: max %.2f LSB, rms %.2f (bound %.2f / %.2f; our "
                        "stand-in %.2f / %.2f), gain %.4f%s  %s\n",
                        order, dir == 0 ? "forward" : "inverse", blocks.size(), e.max[conv], e.rms(conv), b.max,
                        b.rms, eo.max[0], eo.rms(0), gain, conv ? " (mirrored bins)" : "",
                        ok ? "ok" : "FAIL");
            if (!ok) pass = false;
            if (blocks.empty()) pass = false;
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
        say(verbose, "  calling contract: Init 0 for orders 8 and 9 (area 8-byte aligned); nothing written outside "
                    "the area, past the destination or into the source; two areas independent\n");
    for (const std::string &f : faults) say(verbose, "  FAIL: %s\n", f.c_str());
    say(verbose, "  bit-identical to our stand-in on every block: %s\n", identical ? "yes" : "no");
    pass = pass && contract;
    *identicalToOurs = identical && pass;
    say(verbose, "platform FFT: %s\n", pass ? "PASS" : "FAIL");
    return pass;
}

}  // namespace anr_conf
