// anr_measure_settings: what each setting of the engine does to speech in
// noise, next to SpeexDSP's preprocessor and WebRTC's noise suppressor on
// the same files. Reads clean speech and noise recordings at 8 and 16 kHz,
// mixes them at 0, 5, 10 and 20 dB SNR, runs every setting over every
// mixture and prints, per setting, the attenuation of the noise in the
// speech pauses, the level change of the speech and the segmental SNR gain,
// averaged over the files and broken down by SNR, by noise and by rate.
// scripts/measure-settings.sh makes the recordings and runs it.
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
#include "wav_input.h"

namespace {

using anr_measure::Denoiser;
using anr_measure::FileFigures;

constexpr int kRates[] = {8000, 16000};
const char* const kNoises[] = {"white", "pink", "brown", "babble"};
constexpr double kSnrsDb[] = {0, 5, 10, 20};
constexpr int kRateCount = 2, kNoiseCount = 4, kSnrCount = 4;
constexpr uint16_t kMaxAttenDbValues[] = {0, 6, 12, 18, 21, 25};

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
                     [p](int rate) { return std::make_unique<anr_measure::EngineDenoiser>(rate, p); }, unityGains(p)});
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

std::vector<int16_t> readAt(const std::string& path, int rate) {
    anr_measure::WavData w = anr_measure::readWav(path);
    if (w.rate != rate) throw std::runtime_error(path + " is at " + std::to_string(w.rate) + " Hz, not " +
                                                 std::to_string(rate));
    return std::move(w.samples);
}

// Figures of one setting: [rate][noise][snr], and on the clean speech per rate.
struct SettingFigures {
    FileFigures file[kRateCount][kNoiseCount][kSnrCount];
    double cleanLevelDb[kRateCount] = {};
    size_t delay[kRateCount] = {};
};

struct Mean {
    double atten = 0, level = 0, segGain = 0;
    int count = 0;
    void add(const FileFigures& f) {
        atten += f.pauseAttenuationDb;
        level += f.speechLevelDb;
        segGain += f.segSnrOutDb - f.segSnrInDb;
        ++count;
    }
    void print() const {
        std::printf(" %.1f / %+.1f / %+.1f |", atten / count, level / count, segGain / count);
    }
};

// A breakdown table: one column per value of the chosen index.
void printBreakdown(const std::vector<Setting>& set, const std::vector<SettingFigures>& figs, const char* title,
                    const std::vector<std::string>& columns, int which) {
    std::printf("\n%s\n\n| setting |", title);
    for (const auto& c : columns) std::printf(" %s |", c.c_str());
    std::printf("\n|---|");
    for (size_t c = 0; c < columns.size(); ++c) std::printf("---:|");
    std::printf("\n");
    for (size_t i = 0; i < set.size(); ++i) {
        std::printf("| %s |", set[i].label.c_str());
        for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
            Mean m;
            for (int r = 0; r < kRateCount; ++r)
                for (int n = 0; n < kNoiseCount; ++n)
                    for (int s = 0; s < kSnrCount; ++s)
                        if ((which == 0 ? r : which == 1 ? n : s) == c) m.add(figs[i].file[r][n][s]);
            m.print();
        }
        std::printf("\n");
    }
}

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
            std::vector<anr_measure::Mixture> mixes[kNoiseCount];
            for (int n = 0; n < kNoiseCount; ++n) {
                const std::vector<int16_t> noise = readAt(dir + "/" + kNoises[n] + suffix, rate);
                for (const double snr : kSnrsDb) {
                    mixes[n].push_back(anr_measure::mixAtSnr(clean, noise, rate, snr));
                    clipped += mixes[n].back().clipped;
                }
            }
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
                        figs[i].file[r][n][s] = anr_measure::measureFile(clean, in, run(set[i].make, rate, in, maxLag),
                                                                         delay, rate, from, ref);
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
        std::printf("\n\nmean over the %d files (arithmetic mean of the dB figures); speech level on the clean "
                    "speech alone, mean of the two rates\n\n",
                    kRateCount * kNoiseCount * kSnrCount);
        std::printf("| setting | noise attenuation in pauses, dB | speech level change, dB | segmental SNR gain, dB "
                    "| speech level change, clean input, dB |\n|---|---:|---:|---:|---:|\n");
        for (size_t i = 0; i < set.size(); ++i) {
            Mean m;
            for (const auto& perRate : figs[i].file)
                for (const auto& perNoise : perRate)
                    for (const auto& f : perNoise) m.add(f);
            std::printf("| %s | %.1f | %+.1f | %+.1f | %+.1f |\n", set[i].label.c_str(), m.atten / m.count,
                        m.level / m.count, m.segGain / m.count, 0.5 * (figs[i].cleanLevelDb[0] + figs[i].cleanLevelDb[1]));
        }
        printBreakdown(set, figs,
                       "by input SNR (mean over the noises and rates): attenuation / level change / segmental SNR gain, dB",
                       {"0 dB", "5 dB", "10 dB", "20 dB"}, 2);
        printBreakdown(set, figs,
                       "by noise (mean over the SNRs and rates): attenuation / level change / segmental SNR gain, dB",
                       {"white", "pink", "brown", "babble"}, 1);
        printBreakdown(set, figs,
                       "by rate (mean over the noises and SNRs): attenuation / level change / segmental SNR gain, dB",
                       {"8 kHz", "16 kHz"}, 0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "anr_measure_settings: %s\n", e.what());
        return 1;
    }
    return 0;
}
