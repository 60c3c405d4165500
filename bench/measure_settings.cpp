// SPDX-License-Identifier: BSD-3-Clause
// anr_measure_settings: what each setting of the engine does to speech in
// noise, next to SpeexDSP's preprocessor and WebRTC's noise suppressor on
// the same files. Reads clean speech and noise recordings at 8 and 16 kHz,
// mixes them at 0, 5, 10 and 20 dB SNR, runs every setting over every
// mixture and prints, per setting, the attenuation of the noise in the
// speech pauses, the level change of the speech, the segmental SNR gain and
// the intelligibility (STOI) of the output and its change from the input's,
// averaged over the files and broken down by SNR, by noise and by rate; and
// for the settings above 21 dB, how far their output is the output at 21
// scaled. scripts/measure-settings.sh makes the recordings and runs it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "denoisers.h"
#include "speech_metrics.h"
#include "speech_metrics_stoi.h"
#include "wav_input.h"

namespace {

using anr_measure::Denoiser;
using anr_measure::FileFigures;

constexpr int kRates[] = {8000, 16000};
const char* const kNoises[] = {"white", "pink", "brown", "babble"};
constexpr double kSnrsDb[] = {0, 5, 10, 20};
constexpr int kRateCount = 2, kNoiseCount = 4, kSnrCount = 4;
// A figure per file: [rate][noise][snr].
template <class T>
using PerFile = T[kRateCount][kNoiseCount][kSnrCount];
constexpr uint16_t kMaxAttenDbValues[] = {0, 6, 12, 18, 21, 22, 23, 24, 25};
// The deepest setting whose gain ceiling is still unity: the settings above
// it are compared with it.
constexpr uint16_t kUnityCeilingDb = 21;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: anr_measure_settings [--from SECONDS] DIR\n"
                 "\n"
                 "DIR holds mono 16-bit PCM WAV files, each at 8000 and 16000 Hz:\n"
                 "  speech_8k.wav speech_16k.wav   clean speech with pauses of digital silence\n"
                 "  white_8k.wav ... babble_16k.wav  noises white, pink, brown and babble, at least\n"
                 "                                  as long as the speech, any level\n"
                 "The noises are mixed with the speech at 0, 5, 10 and 20 dB SNR (active speech\n"
                 "power over mean noise power). scripts/measure-settings.sh makes such a folder.\n"
                 "\n"
                 "--from SECONDS  figures from this time on, to leave out the settling (default 2)\n");
}

// A setting, and how to make the reference of its segmental SNR: the
// engine's settings with every gain at unity (maxAttenDb 0, the rest of the
// record kept), which leaves only the high-pass pre-filter and the removal
// of the lowest bins; the peers, which have no fixed filter in this set-up,
// are compared with the clean speech itself (null).
struct Setting {
    std::string label;
    std::function<std::unique_ptr<Denoiser>(int rate)> make;
    std::function<std::unique_ptr<Denoiser>(int rate)> makeReference;
    int maxAttenDb = -1;  // the engine's own settings; -1 for the presets and peers
    // The breakdowns leave out the steps between 21 and the default: their
    // own table shows that each is 21 turned down.
    bool inBreakdowns() const { return maxAttenDb <= kUnityCeilingDb || maxAttenDb == g_stTovra_ANR_Params.maxAttenDb; }
};

std::function<std::unique_ptr<Denoiser>(int rate)> unityGains(Tovra_ANR_Params p) {
    p.maxAttenDb = 0;
    return [p](int rate) { return std::make_unique<anr_measure::EngineDenoiser>(rate, p); };
}

std::string onOff(uint8_t v) { return v ? "on" : "off"; }

std::vector<Setting> settings() {
    std::vector<Setting> s;
    for (const uint16_t atten : kMaxAttenDbValues) {
        Tovra_ANR_Params p = g_stTovra_ANR_Params;
        p.maxAttenDb = atten;
        s.push_back({"maxAttenDb " + std::to_string(atten) + (atten == g_stTovra_ANR_Params.maxAttenDb ? " (default)" : ""),
                     [p](int rate) { return std::make_unique<anr_measure::EngineDenoiser>(rate, p); }, unityGains(p),
                     atten});
    }
    for (const uint32_t mode : {1u, 2u}) {
        // The label says what the wrapper gave the engine.
        const Tovra_ANR_Params p = anr_measure::PluginDenoiser(16000, mode).params();
        s.push_back({"plug-in preset " + std::to_string(mode) + " (maxAttenDb " + std::to_string(p.maxAttenDb) +
                         ", tonal hold " + onOff(p.tonalVadEnable) + ")",
                     [mode](int rate) { return std::make_unique<anr_measure::PluginDenoiser>(rate, mode); },
                     unityGains(p)});
    }
    for (const char* peer : {"speex", "webrtc"}) {
        if (!anr_measure::denoiserAvailable(peer)) continue;
        s.push_back({anr_measure::denoiserTitle(peer),
                     [name = std::string(peer)](int rate) { return anr_measure::makeDenoiser(name, rate); },
                     nullptr});
    }
    return s;
}

std::vector<int16_t> run(const std::function<std::unique_ptr<Denoiser>(int rate)>& make, int rate,
                         const std::vector<int16_t>& in, size_t extra) {
    auto d = make(rate);
    return anr_measure::runFrames(in, rate, extra, [&](const int16_t* x, int16_t* y) { d->process(x, y); });
}

// The reference of a setting's segmental SNR, lined up with the clean speech.
std::vector<int16_t> reference(const Setting& setting, int rate, const std::vector<int16_t>& clean, size_t delay) {
    if (!setting.makeReference) return clean;
    const std::vector<int16_t> out = run(setting.makeReference, rate, clean, delay);
    return std::vector<int16_t>(out.begin() + static_cast<std::ptrdiff_t>(delay),
                                out.begin() + static_cast<std::ptrdiff_t>(delay + clean.size()));
}

// STOI of v[begin, begin + clean length) against the clean speech.
double stoiOf(const anr_measure::Stoi& clean, const std::vector<int16_t>& v, size_t begin, size_t count) {
    const auto score = clean.score(std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(begin),
                                                       v.begin() + static_cast<std::ptrdiff_t>(begin + count)));
    if (!score) throw std::runtime_error("too little speech after the settling time for STOI");
    return *score;
}

std::vector<int16_t> readAt(const std::string& path, int rate) {
    anr_measure::WavData w = anr_measure::readWav(path);
    if (w.rate != rate) throw std::runtime_error(path + " is at " + std::to_string(w.rate) + " Hz, not " +
                                                 std::to_string(rate));
    return std::move(w.samples);
}

// Figures of one setting per file, and on the clean speech per rate; STOI of the output; for a setting above 21, its output as the
// output at 21 scaled.
struct SettingFigures {
    PerFile<FileFigures> file;
    PerFile<double> stoi = {};
    PerFile<anr_measure::GainFit> vsUnityCeiling;
    double cleanLevelDb[kRateCount] = {};
    size_t delay[kRateCount] = {};
};

// Every file's index, for the tables' selections.
struct FileIndex {
    int rate, noise, snr;
    int along(int which) const { return which == 0 ? rate : which == 1 ? noise : snr; }
};
std::vector<FileIndex> allFiles() {
    std::vector<FileIndex> v;
    for (int r = 0; r < kRateCount; ++r)
        for (int n = 0; n < kNoiseCount; ++n)
            for (int s = 0; s < kSnrCount; ++s) v.push_back({r, n, s});
    return v;
}

struct Mean {
    double atten = 0, level = 0, segGain = 0, stoi = 0, stoiGain = 0;
    int count = 0;
    void add(const SettingFigures& s, const PerFile<double>& stoiIn, FileIndex i) {
        const FileFigures& f = s.file[i.rate][i.noise][i.snr];
        atten += f.pauseAttenuationDb;
        level += f.speechLevelDb;
        segGain += f.segSnrOutDb - f.segSnrInDb;
        stoi += s.stoi[i.rate][i.noise][i.snr];
        stoiGain += s.stoi[i.rate][i.noise][i.snr] - stoiIn[i.rate][i.noise][i.snr];
        ++count;
    }
};

// A breakdown table: one column per value of the chosen index (0 rate, 1
// noise, 2 SNR); `cell` prints one setting's mean over the files in a column;
// a first row with the inputs' STOI when `inputRow` is set.
void printBreakdown(const std::vector<Setting>& set, const std::vector<SettingFigures>& figs,
                    const PerFile<double>& stoiIn, const std::string& title,
                    const std::vector<std::string>& columns, int which, void (*cell)(const Mean&),
                    bool inputRow = false) {
    std::printf("\n%s\n\n| setting |", title.c_str());
    for (const auto& c : columns) std::printf(" %s |", c.c_str());
    std::printf("\n|---|");
    for (size_t c = 0; c < columns.size(); ++c) std::printf("---:|");
    std::printf("\n");
    if (inputRow) {
        std::printf("| input (the noisy mix) |");
        for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
            double sum = 0;
            int count = 0;
            for (const FileIndex f : allFiles())
                if (f.along(which) == c) {
                    sum += stoiIn[f.rate][f.noise][f.snr];
                    ++count;
                }
            std::printf(" %.3f |", sum / count);
        }
        std::printf("\n");
    }
    for (size_t i = 0; i < set.size(); ++i) {
        if (!set[i].inBreakdowns()) continue;
        std::printf("| %s |", set[i].label.c_str());
        for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
            Mean m;
            for (const FileIndex f : allFiles())
                if (f.along(which) == c) m.add(figs[i], stoiIn, f);
            cell(m);
        }
        std::printf("\n");
    }
}

void dbTriple(const Mean& m) {
    std::printf(" %.1f / %+.1f / %+.1f |", m.atten / m.count, m.level / m.count, m.segGain / m.count);
}
void stoiPair(const Mean& m) { std::printf(" %.3f (%+.3f) |", m.stoi / m.count, m.stoiGain / m.count); }

}  // namespace

int main(int argc, char** argv) {
    double fromSeconds = 2.0;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--from" && i + 1 < argc) {
            char* end = nullptr;
            fromSeconds = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(fromSeconds >= 0)) {
                std::fprintf(stderr, "anr_measure_settings: --from needs a number of seconds\n");
                return 2;
            }
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "anr_measure_settings: unknown option %s\n\n", a.c_str());
            usage(stderr);
            return 2;
        } else if (dir.empty()) {
            dir = a;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (dir.empty()) {
        usage(stderr);
        return 2;
    }

    try {
        const std::vector<Setting> set = settings();
        std::vector<SettingFigures> figs(set.size());
        PerFile<double> stoiIn = {};
        double speechSeconds = 0;
        size_t clipped = 0;
        for (int r = 0; r < kRateCount; ++r) {
            const int rate = kRates[r];
            const std::string suffix = "_" + std::to_string(rate / 1000) + "k.wav";
            const std::vector<int16_t> clean = readAt(dir + "/speech" + suffix, rate);
            speechSeconds = static_cast<double>(clean.size()) / rate;
            const size_t from = static_cast<size_t>(std::lround(fromSeconds * rate));
            if (from >= clean.size()) throw std::runtime_error("--from is past the end of the speech");
            const size_t frameLen = static_cast<size_t>(rate / 100);
            const size_t maxLag = 3 * frameLen;  // every suppressor here delays by less
            const size_t span = clean.size() - from;
            const anr_measure::Stoi cleanStoi(std::vector<double>(clean.begin() + static_cast<std::ptrdiff_t>(from),
                                                                  clean.end()),
                                              rate);
            std::vector<anr_measure::Mixture> mixes[kNoiseCount];
            for (int n = 0; n < kNoiseCount; ++n) {
                const std::vector<int16_t> noise = readAt(dir + "/" + kNoises[n] + suffix, rate);
                for (const double snr : kSnrsDb) {
                    mixes[n].push_back(anr_measure::mixAtSnr(clean, noise, rate, snr));
                    clipped += mixes[n].back().clipped;
                    stoiIn[r][n][mixes[n].size() - 1] = stoiOf(cleanStoi, mixes[n].back().samples, from, span);
                }
            }
            // The outputs at 21, which the settings above it are compared with.
            std::vector<int16_t> atUnityCeiling[kNoiseCount][kSnrCount];
            for (size_t i = 0; i < set.size(); ++i) {
                // The delay is found once per rate, on the mildest mixture
                // (white noise at 20 dB), and used for every file.
                const auto probe = run(set[i].make, rate, mixes[0][kSnrCount - 1].samples, maxLag);
                const size_t delay = anr_measure::findDelay(clean, probe, maxLag, from);
                figs[i].delay[r] = delay;
                const std::vector<int16_t> ref = reference(set[i], rate, clean, delay);
                for (int n = 0; n < kNoiseCount; ++n)
                    for (int s = 0; s < kSnrCount; ++s) {
                        const auto& in = mixes[n][static_cast<size_t>(s)].samples;
                        std::vector<int16_t> out = run(set[i].make, rate, in, maxLag);
                        figs[i].file[r][n][s] = anr_measure::measureFile(clean, in, out, delay, rate, from, ref);
                        figs[i].stoi[r][n][s] = stoiOf(cleanStoi, out, from + delay, span);
                        if (set[i].maxAttenDb == kUnityCeilingDb) {
                            atUnityCeiling[n][s] = std::move(out);
                        } else if (set[i].maxAttenDb > kUnityCeilingDb) {
                            const auto& base = atUnityCeiling[n][s];
                            if (base.empty()) throw std::logic_error("the setting at 21 dB runs after those above it");
                            // Lined up alike: every engine setting has the same delay.
                            figs[i].vsUnityCeiling[r][n][s] =
                                anr_measure::fitGain(out, base, from + delay, clean.size() + delay);
                        }
                    }
                figs[i].cleanLevelDb[r] =
                    anr_measure::measureFile(clean, clean, run(set[i].make, rate, clean, maxLag), delay, rate, from, ref)
                        .speechLevelDb;
            }
        }

        const FileFigures& sample = figs[0].file[1][0][0];
        std::printf("evaluation set: speech %.1f s at 8 and 16 kHz, noises white, pink, brown, babble at "
                    "0, 5, 10, 20 dB SNR: %d files\n",
                    speechSeconds, kRateCount * kNoiseCount * kSnrCount);
        std::printf("figures from %.1f s on (%.2f s of pauses, %zu speech segments of %.0f ms at 16 kHz); "
                    "%zu samples clipped in mixing\n",
                    fromSeconds, static_cast<double>(sample.pauseSamples) / 16000.0, sample.segments,
                    anr_measure::kSegmentSeconds * 1000, clipped);
        // The engine's settings share one delay (one frame) unless the
        // search says otherwise, in which case each is listed.
        bool engineAlike = true;
        for (size_t i = 0; i < set.size(); ++i)
            if (set[i].makeReference)
                for (int r = 0; r < kRateCount; ++r) engineAlike = engineAlike && figs[i].delay[r] == figs[0].delay[r];
        std::printf("delays found, samples at 8 / 16 kHz:");
        bool first = true;
        for (size_t i = 0; i < set.size(); ++i) {
            if (engineAlike && set[i].makeReference && i != 0) continue;
            const std::string what = engineAlike && set[i].makeReference ? "engine, every setting" : set[i].label;
            std::printf("%s %s %zu / %zu", first ? "" : ",", what.c_str(), figs[i].delay[0], figs[i].delay[1]);
            first = false;
        }
        double stoiInMean = 0;
        for (const FileIndex f : allFiles()) stoiInMean += stoiIn[f.rate][f.noise][f.snr];
        stoiInMean /= kRateCount * kNoiseCount * kSnrCount;
        std::printf("\n\nmean over the %d files (arithmetic mean of the dB figures); speech level on the clean "
                    "speech alone, mean of the two rates; STOI of the inputs (the noisy mixes) %.3f\n\n",
                    kRateCount * kNoiseCount * kSnrCount, stoiInMean);
        std::printf("| setting | noise attenuation in pauses, dB | speech level change, dB | segmental SNR gain, dB "
                    "| STOI | STOI change | speech level change, clean input, dB |\n|---|---:|---:|---:|---:|---:|---:|\n");
        for (size_t i = 0; i < set.size(); ++i) {
            Mean m;
            for (const FileIndex f : allFiles()) m.add(figs[i], stoiIn, f);
            std::printf("| %s | %.1f | %+.1f | %+.1f | %.3f | %+.3f | %+.1f |\n", set[i].label.c_str(),
                        m.atten / m.count, m.level / m.count, m.segGain / m.count, m.stoi / m.count,
                        m.stoiGain / m.count, 0.5 * (figs[i].cleanLevelDb[0] + figs[i].cleanLevelDb[1]));
        }

        std::printf("\nsettings above %d against %d, over the %d files from %.1f s on: the least-squares gain of "
                    "the output on the output at %d, and what is left after it\n\n",
                    kUnityCeilingDb, kUnityCeilingDb, kRateCount * kNoiseCount * kSnrCount, fromSeconds,
                    kUnityCeilingDb);
        std::printf("| setting | gain relative to maxAttenDb %d, dB: mean (min to max) | left after that gain, dB "
                    "below the output: least over the files (mean) |\n|---|---:|---:|\n",
                    kUnityCeilingDb);
        for (size_t i = 0; i < set.size(); ++i) {
            if (set[i].maxAttenDb <= kUnityCeilingDb) continue;
            double gainSum = 0, gainMin = 1e9, gainMax = -1e9, leftSum = 0, leftMax = -1e9;
            for (const FileIndex f : allFiles()) {
                const anr_measure::GainFit& g = figs[i].vsUnityCeiling[f.rate][f.noise][f.snr];
                gainSum += g.gainDb;
                gainMin = std::min(gainMin, g.gainDb);
                gainMax = std::max(gainMax, g.gainDb);
                leftSum += g.residualDb;
                leftMax = std::max(leftMax, g.residualDb);
            }
            const double files = kRateCount * kNoiseCount * kSnrCount;
            std::printf("| %s | %+.2f (%+.2f to %+.2f) | %.1f (%.1f) |\n", set[i].label.c_str(), gainSum / files,
                        gainMin, gainMax, -leftMax, -leftSum / files);
        }

        const std::string between = " (" + std::to_string(kUnityCeilingDb + 1) + " to " +
                                    std::to_string(g_stTovra_ANR_Params.maxAttenDb - 1) + " left out)";
        printBreakdown(set, figs, stoiIn,
                       "by input SNR (mean over the noises and rates): attenuation / level change / segmental SNR "
                       "gain, dB" + between,
                       {"0 dB", "5 dB", "10 dB", "20 dB"}, 2, dbTriple);
        printBreakdown(set, figs, stoiIn,
                       "by noise (mean over the SNRs and rates): attenuation / level change / segmental SNR gain, "
                       "dB" + between,
                       {"white", "pink", "brown", "babble"}, 1, dbTriple);
        printBreakdown(set, figs, stoiIn,
                       "by rate (mean over the noises and SNRs): attenuation / level change / segmental SNR gain, dB" +
                           between,
                       {"8 kHz", "16 kHz"}, 0, dbTriple);
        printBreakdown(set, figs, stoiIn,
                       "STOI by input SNR (mean over the noises and rates): output (change from the input)" + between,
                       {"0 dB", "5 dB", "10 dB", "20 dB"}, 2, stoiPair, true);
        printBreakdown(set, figs, stoiIn,
                       "STOI by noise (mean over the SNRs and rates): output (change from the input)" + between,
                       {"white", "pink", "brown", "babble"}, 1, stoiPair, true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "anr_measure_settings: %s\n", e.what());
        return 1;
    }
    return 0;
}
