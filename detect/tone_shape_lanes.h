/* SPDX-License-Identifier: BSD-3-Clause */
// The stable-tone detector's peak shapes and correlations, written once
// over an instruction set's segment shape, fill and batch of rho^2 values:
// included by tone_shape_neon.cpp, tone_shape_sse2.cpp and
// tone_shape_simd128.cpp, each of which instantiates it with its own
// functions (internal to the file, so a file built with other target flags
// never lends its copy). Also the driver of the short form (tone_shape.h)
// over a set's copy, shapes and general form (NEON, AVX2).
//
// The general form's shapes: eight bins of a
// segment per step, the lanes past its end masked to 0 so that they add
// nothing to the sums and write 0 past the segment (which the next segment
// overwrites, or which is what bins past the last valley hold). The log
// spectrum and the previous shapes are read from copies padded by eight
// bins, and the shapes and correlations are written to padded scratch rows
// first, so no step reads or writes past the caller's 64 bins.
//
// The lane sums are exact: d lies in [-8192, 8191] and p is any int16, so
// d^2 <= 2^26, |d p| <= 2^28 and p^2 <= 2^30. The d^2 terms of a segment
// (at most 63) are kept in 32-bit lanes, at most 16 per lane (2^30); the
// d p and p^2 terms are widened to 64 bits as they are added.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "detect/detect_kernels.h"
#include "detect/tone_shape.h"

namespace tovra::detect {

inline constexpr int32_t kPadded = kToneBins + 8;

// The 64-bit sums of one segment, before the start values are added.
struct SegmentSums {
    int64_t dd;
    int64_t pp;
    int64_t dp;
};

// At most 63 segments between ascending valleys in 64 bins; rounded up to
// whole vectors of four.
inline constexpr int32_t kMaxSegments = 64;

// Shapes and sums segment by segment, and each segment's bins filled with
// its rho^2: with kBatch the values of all segments are formed in one batch
// after the shapes by kRho2 (four at a time on NEON, eight with AVX2),
// otherwise one by one. The vector shapes need valleys that ascend within
// 0..63; for any others the plain loop runs.
template <SegmentSums (*kShape)(const int16_t *, const int16_t *, int16_t, int32_t, int32_t, int16_t *),
          void (*kFill)(int16_t *, int16_t, int32_t), bool kBatch,
          void (*kRho2)(const int32_t *, const int32_t *, const int32_t *, int16_t *, int32_t) noexcept>
inline void shapeAndCorrelationWith(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                             int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept {
    if (!valleysAscend(valleys, valleyCount)) {
        shapeAndCorrelationPlain(prev, logQ10, valleys, valleyCount, corr, dev);
        return;
    }
    // Only the pads of the input copies are cleared (the masked lanes read
    // them); the output rows are cleared whole, as bins outside every
    // segment stay 0. The batch rows are written before they are read.
    std::array<int16_t, kPadded> L;
    std::array<int16_t, kPadded> P;
    std::array<int16_t, kPadded> devRow{};
    std::array<int16_t, kPadded> corrRow{};
    std::copy_n(logQ10, kToneBins, L.begin());
    std::copy_n(prev, kToneBins, P.begin());
    std::fill(L.begin() + kToneBins, L.end(), int16_t{0});
    std::fill(P.begin() + kToneBins, P.end(), int16_t{0});
    struct Batch {
        std::array<int32_t, kMaxSegments> sDD;
        std::array<int32_t, kMaxSegments> sPP;
        std::array<int32_t, kMaxSegments> sDP;
        std::array<int16_t, kMaxSegments> rho2;
    };
    struct NoBatch {};
    [[maybe_unused]] std::conditional_t<kBatch, Batch, NoBatch> batch;
    const int32_t segments = valleyCount > 1 ? valleyCount - 1 : 0;
    for (int32_t i = 0; i < segments; ++i) {
        const int32_t a = valleys[i];
        const int32_t b = valleys[i + 1];  // a < b <= 63
        const int32_t r = kMinDisTab[b - a];
        const int32_t La = L[a];
        const int32_t dL = static_cast<int16_t>(L[b] - La);
        const int32_t g = 2 * dL * r;
        const SegmentSums s = kShape(L.data() + a, P.data() + a, static_cast<int16_t>(La), g, b - a,
                                     devRow.data() + a);
        const SegmentTerms t = segmentTerms(1 + s.dd, 1 + s.pp, s.dp, devRow.data() + a, P.data() + a, b - a);
        if constexpr (kBatch) {
            batch.sDD[i] = t.sDD;
            batch.sPP[i] = t.sPP;
            batch.sDP[i] = t.sDP;
        } else {
            kFill(corrRow.data() + a, fx::sat16(segmentRho2(t.sDD, t.sPP, t.sDP)), b - a);
        }
    }
    if constexpr (kBatch) {
        if (segments > 0) {
            kRho2(batch.sDD.data(), batch.sPP.data(), batch.sDP.data(), batch.rho2.data(), segments);
            for (int32_t i = 0; i < segments; ++i)
                kFill(corrRow.data() + valleys[i], batch.rho2[i], valleys[i + 1] - valleys[i]);
        }
    }
    std::copy_n(devRow.begin(), kToneBins, dev);
    std::copy_n(corrRow.begin(), kToneBins, corr);
}

// The short form's shapes, sums and correlations over a set's operations
// (Ops, a struct of static functions and types); false (nothing written to
// corr) for valleys that do not ascend, with valleys[0] and the last
// valley within 0..63 (the driver below checks them).
//
// Each segment is taken eight bins a step, the lanes past its end masked to
// 0 (a segment of up to eight bins in one step, its chord steps and mask
// read by length), its three sums reduced into one vector [dd, pp, dp, dp]
// kept in a slot (Ops::Rows::slots), and its index written over its bins in
// a row the set's correlation lookup reads (Ops::mark). The stores of a
// step past a segment's end are overwritten by the next segment's; Ops::
// finish clears the index row again from the last valley on, forms the
// rho^2 of the slots and fills corr by segment index.
template <class Ops>
[[nodiscard]] bool shapeShortFormWith(const int16_t *L, const int16_t *P, const int16_t *valleys,
                                      int32_t valleyCount, int16_t *corr, int16_t *devRow) noexcept {
    using V = typename Ops::V;
    typename Ops::Rows rows;
    Ops::begin(rows, devRow);
    const int32_t segments = valleyCount - 1;
    // Indices as pointer-sized integers: no widening at each use.
    std::ptrdiff_t a = valleys[0];
    int32_t *slot = rows.slots;
    typename Ops::Index index = Ops::firstIndex();
    for (int32_t i = 0; i < segments; ++i) {
        const std::ptrdiff_t b = valleys[i + 1];
        const std::ptrdiff_t len = b - a;
        // a <= 63: the eight bins from a lie inside the padded rows.
        const V lv = Ops::load(L + a);
        const V la = Ops::first(lv);
        typename Ops::Sums sums;
        if (static_cast<std::size_t>(len - 1) < 8 && b < kToneBins) {
            const V dL = Ops::sub(Ops::broadcast(L + b), la);
            const ShortSegmentRow &row = kShortSegmentRows[static_cast<std::size_t>(len)];
            const V live = Ops::load(row.live.data());
            const V x = Ops::sub(Ops::sub(lv, la), Ops::chord(Ops::load(row.steps.data()), dL));
            const V d = Ops::mask(Ops::shr3(x), live);
            const V p = Ops::mask(Ops::load(P + a), live);
            Ops::store(devRow + a, d);
            Ops::mark(rows, a, index);
            sums = Ops::reduce(Ops::products(d, p));
        } else {
            if (len <= 0 || b >= kToneBins) return false;
            const V r = Ops::splat(kMinDisTab[static_cast<std::size_t>(len)]);
            const V dL = Ops::sub(Ops::broadcast(L + b), la);
            const V count = Ops::splat(static_cast<int16_t>(len));
            typename Ops::Acc acc = Ops::noSums();
            for (std::ptrdiff_t j = 0; j < len; j += 8) {
                const V jv = Ops::add(Ops::lanes(), Ops::splat(static_cast<int16_t>(j)));
                const V live = Ops::less(jv, count);
                // r j < 32768 in the live lanes; the others are masked below.
                const V x = Ops::sub(Ops::sub(Ops::load(L + a + j), la), Ops::chord(Ops::mul(jv, r), dL));
                const V d = Ops::mask(Ops::shr3(x), live);
                const V p = Ops::mask(Ops::load(P + a + j), live);
                Ops::store(devRow + a + j, d);
                Ops::mark(rows, a + j, index);
                Ops::accumulate(acc, d, p);
            }
            sums = Ops::reduce(acc);
        }
        Ops::keep(slot, sums);
        slot += 4;
        index = Ops::nextIndex(index);
        a = b;
    }
    Ops::finish(rows, a, segments, corr);
    return true;
}

// The short form's driver: no segment clears both outputs (as the plain
// loop does, whatever the valley holds); else the spectrum and the
// previous shapes copied into padded rows and checked against its bounds
// by kCopy, the shapes, sums and correlations by kShape (which clears the
// padded shape row itself and returns false for valleys that do not
// ascend, corr then untouched), and kGeneral for every input outside the
// short form.
template <bool (*kCopy)(const int16_t *, const int16_t *, int16_t *, int16_t *) noexcept,
          bool (*kShape)(const int16_t *, const int16_t *, const int16_t *, int32_t, int16_t *, int16_t *) noexcept,
          void (*kGeneral)(const int16_t *, const int16_t *, const int16_t *, int32_t, int16_t *, int16_t *) noexcept>
inline void shapeAndCorrelationShortForm(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                                         int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept {
    if (valleyCount < 2) {  // no segment: every bin outside
        std::fill_n(corr, kToneBins, int16_t{0});
        std::fill_n(dev, kToneBins, int16_t{0});
        return;
    }
    if (valleys[0] >= 0 && valleys[valleyCount - 1] < kToneBins) {
        alignas(16) std::array<int16_t, kPadded> L;
        alignas(16) std::array<int16_t, kPadded> P;
        if (kCopy(logQ10, prev, L.data(), P.data())) {
            alignas(16) std::array<int16_t, kPadded> devRow;
            if (kShape(L.data(), P.data(), valleys, valleyCount, corr, devRow.data())) {
                std::copy_n(devRow.begin(), kToneBins, dev);
                return;
            }
        }
    }
    kGeneral(prev, logQ10, valleys, valleyCount, corr, dev);
}

}  // namespace tovra::detect
