// SPDX-License-Identifier: BSD-3-Clause
// Tests of anr-denoise on input other than 16-bit mono at 8 or 16 kHz:
// resampled rates, several channels, 24-bit, float and FLAC come out in the
// input's format, length and channel count, lined up with the input; each
// channel is the mono run of that channel; samples past full scale are
// counted; and the resampling's own error, measured without the engine.
// Float output at the engine's rates, encodings a container cannot hold,
// rates out of range, and cut or garbled files of other formats.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "denoise_fixture.h"
#include "resampler.h"
#include "test_support.h"

namespace anr_tool_test {
namespace {

struct FormatCase {
    const char* name;
    int rate;
    int channels;
    int format;
};

const FormatCase kFormats[] = {
    {"48 kHz stereo 24-bit WAV", 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    {"44.1 kHz 24-bit FLAC", 44100, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {"22.05 kHz 32-bit float WAV", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"11.025 kHz 16-bit AIFF", 11025, 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    {"16 kHz three-channel 32-bit WAV", 16000, 3, SF_FORMAT_WAV | SF_FORMAT_PCM_32},
};

// Each channel a speech-like signal of its own in some noise, interleaved.
std::vector<double> testSignal(int rate, int channels, size_t frames) {
    std::vector<double> x(frames * static_cast<size_t>(channels));
    for (int ch = 0; ch < channels; ++ch) {
        const std::vector<double> s = speechLikeNormalised(rate, frames, 30 + static_cast<uint64_t>(ch));
        anr_test::Rng rng(40 + static_cast<uint64_t>(ch));
        for (size_t i = 0; i < frames; ++i) {
            x[i * static_cast<size_t>(channels) + static_cast<size_t>(ch)] = s[i] * 0.7 + 0.02 * rng.gauss();
        }
    }
    return x;
}

TEST_F(DenoiseTest, OtherFormatsKeepTheirFormatLengthAndAlignment) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.name);
        // An odd length, not a whole number of 10 ms pieces at any rate.
        const size_t frames = static_cast<size_t>(c.rate) * 3 + 123;
        const std::vector<double> x = testSignal(c.rate, c.channels, frames);
        const std::string in = writeSound("in.snd", x, c.rate, c.channels, c.format);
        const RunResult r = run({"--hpf", "off", in, path("out.snd")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const bool resampled = c.rate != 16000;
        EXPECT_EQ(r.out.find("resampled to") != std::string::npos, resampled) << r.out;

        SF_INFO info{};
        SNDFILE* f = sf_open(path("out.snd").c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        sf_close(f);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.samplerate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(frames));

        const std::vector<double> y = readDoubles(path("out.snd"));
        ASSERT_EQ(y.size(), x.size());
        for (int ch = 0; ch < c.channels; ++ch) {
            const std::vector<double> xc = channel(x, c.channels, ch);
            const std::vector<double> yc = channel(y, c.channels, ch);
            EXPECT_EQ(bestLag(xc, yc, c.rate / 50), 0) << "channel " << ch;
            EXPECT_GT(correlation(xc, yc, 0), 0.5) << "channel " << ch;
        }
    }
}

// Every channel has its own engine and resamplers, so a channel of a
// stereo file comes out exactly as the same channel run alone, resampled
// or not.
TEST_F(DenoiseTest, EachChannelEqualsItsMonoRun) {
    for (const int rate : {48000, 16000}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        const int format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        const size_t frames = static_cast<size_t>(rate) * 2 + 7;
        const std::vector<double> x = testSignal(rate, 2, frames);
        const RunResult r = run({writeSound("stereo.wav", x, rate, 2, format), path("stereo_out.wav")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<int32_t> stereo = readInts(path("stereo_out.wav"));
        for (int ch = 0; ch < 2; ++ch) {
            const RunResult m = run({writeSound("mono.wav", channel(x, 2, ch), rate, 1, format),
                                     path("mono_out.wav")});
            ASSERT_EQ(m.exitCode, 0) << m.err;
            EXPECT_EQ(channel(stereo, 2, ch), readInts(path("mono_out.wav"))) << "channel " << ch;
        }
    }
}

// Float samples past full scale are clipped on the way to 16 bits, and the
// warning says how many; a float output is not clipped again.
TEST_F(DenoiseTest, ClippingIsCounted) {
    std::vector<double> x = speechLikeNormalised(16000, 16000, 8, 0.3);
    const size_t overs[] = {100, 101, 5000, 5001, 5002, 12345, 15999};
    for (const size_t i : overs) x[i] = (i % 2) ? 1.5 : -1.25;
    x[200] = 32767.4 / 32768.0;  // rounds to full scale: not clipped
    x[201] = -1.0;               // the most negative 16-bit value: not clipped
    const std::string in = writeSound("in.wav", x, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    RunResult r = run({in, path("out.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "anr-denoise: warning: 7 samples clipped converting to 16 bits for the engine\n");

    r = run({"--quiet", in, path("out.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}

// --output-format changes the container and encoding, not the samples'
// alignment; names it does not know and pairs libsndfile cannot write are
// refused before any file is made.
TEST_F(DenoiseTest, OutputFormatOption) {
    const std::vector<int16_t> x = speechLike(16000, 8000, 3);
    const std::string in = writeSound("in.wav", x, 16000);
    RunResult r = run({"--output-format", "flac:s24", in, path("out.flac")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    SF_INFO info{};
    SNDFILE* f = sf_open(path("out.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    r = run({in, path("out.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readSound(path("out.flac")).samples, readSound(path("out.wav")).samples);

    r = run({"--output-format=raw", in, path("out.raw")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readRaw(path("out.raw")), readSound(path("out.wav")).samples);

    for (const auto& [format, message] :
         std::vector<std::pair<std::string, std::string>>{
             {"mp4", "unknown container 'mp4'"},
             {"wav:s12", "unknown encoding 's12'"},
             {"flac:f32", "cannot write 32-bit float in the FLAC"}}) {
        SCOPED_TRACE(format);
        r = run({"--output-format", format, in, path("refused.out")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("refused.out")));
    }
}

// What resampling alone costs: a signal band-limited below 7 kHz at 48 and
// 44.1 kHz, taken to 16 kHz, rounded to 16 bits and brought back, against
// the original; and at 22.05 kHz, a signal that fills the band up to
// 7.9 kHz as well.
TEST_F(DenoiseTest, ResamplingRoundTripError) {
    struct Case {
        int rate;
        double topHz;
        double minSnrDb;
    };
    // Up to 6.9 kHz the error is the 16-bit rounding (48 kHz) or the
    // high-quality setting's passband ripple of 0.01 dB (44.1 and 22.05 kHz);
    // above its passband (7.3 kHz at 16 kHz) the round trip removes the
    // signal, which the last case shows.
    for (const Case c : {Case{48000, 6900.0, 80.0}, Case{44100, 6900.0, 65.0},
                         Case{22050, 6900.0, 65.0}, Case{22050, 7900.0, 0.0}}) {
        const size_t n = static_cast<size_t>(c.rate) * 2;
        std::vector<double> x(n);
        anr_test::Rng rng(5);
        // Twenty tones of random phase from 100 Hz to topHz, about -12 dBFS.
        for (int k = 0; k < 20; ++k) {
            const double f = 100.0 + (c.topHz - 100.0) * k / 19.0;
            const double ph = 6.283185307179586 * rng.uniform();
            for (size_t i = 0; i < n; ++i) {
                x[i] += 0.05 * std::sin(6.283185307179586 * f * static_cast<double>(i) / c.rate + ph);
            }
        }
        anr_tool::Resampler down(c.rate, 16000);
        anr_tool::Resampler up(16000, c.rate);
        std::vector<double> mid;
        down.push(x.data(), n, mid);
        down.finish(mid);
        for (double& v : mid) v = std::nearbyint(v * 32768.0) / 32768.0;
        std::vector<double> y;
        up.push(mid.data(), mid.size(), y);
        up.finish(y);
        ASSERT_GE(y.size(), n - 2);
        // Away from the ends, where the filters see the signal start and stop.
        double err = 0.0, sig = 0.0;
        for (size_t i = n / 20; i < n - n / 20; ++i) {
            err += (y[i] - x[i]) * (y[i] - x[i]);
            sig += x[i] * x[i];
        }
        const double snr = 10.0 * std::log10(sig / err);
        std::printf("round trip %d Hz -> 16000 Hz (16-bit) -> %d Hz, tones up to %.0f Hz: %.1f dB SNR\n",
                    c.rate, c.rate, c.topHz, snr);
        EXPECT_GT(snr, c.minSnrDb) << c.rate << " Hz";
    }
}

// The engine at 16 kHz against the same engine behind the resamplers: the
// 16 kHz run of a signal, brought up to 48 kHz, against the 48 kHz run of
// the signal brought up the same way.
TEST_F(DenoiseTest, ResampledRunFollowsTheDirectRun) {
    const size_t n = 16000 * 5;
    std::vector<int16_t> x = speechLike(16000, n, 12);
    anr_test::Rng rng(13);
    for (int16_t& v : x) v = anr_test::toPcm(v * 0.3 + 800.0 * rng.gauss());
    const auto up = [](const std::vector<double>& s) {
        anr_tool::Resampler r(16000, 48000);
        std::vector<double> out;
        r.push(s.data(), s.size(), out);
        r.finish(out);
        out.resize(s.size() * 3, 0.0);
        return out;
    };
    std::vector<double> xd(x.begin(), x.end());
    for (double& v : xd) v /= 32768.0;
    const std::vector<double> x48 = up(xd);
    const RunResult r16 = run({writeSound("in16.wav", x, 16000), path("out16.wav")});
    ASSERT_EQ(r16.exitCode, 0) << r16.err;
    const RunResult r48 = run({writeSound("in48.wav", x48, 48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT),
                               path("out48.wav")});
    ASSERT_EQ(r48.exitCode, 0) << r48.err;
    const std::vector<double> direct = up(readDoubles(path("out16.wav")));
    const std::vector<double> resampled = readDoubles(path("out48.wav"));
    ASSERT_EQ(resampled.size(), direct.size());
    double err = 0.0, sig = 0.0;
    for (size_t i = 0; i < direct.size(); ++i) {
        err += (resampled[i] - direct[i]) * (resampled[i] - direct[i]);
        sig += direct[i] * direct[i];
    }
    const double snr = 10.0 * std::log10(sig / err);
    std::printf("48 kHz run against the 16 kHz run brought up to 48 kHz: %.1f dB SNR\n", snr);
    // Most of the difference is the band from 7.3 to 8 kHz, which the
    // resampled run does not have.
    EXPECT_GT(snr, 20.0);
}

}  // namespace
}  // namespace anr_tool_test

namespace anr_tool_test {
namespace {

// The samples of a headerless float file in this machine's byte order.
template <typename T>
std::vector<double> rawFloats(const std::string& bytes) {
    std::vector<double> out(bytes.size() / sizeof(T));
    for (size_t i = 0; i < out.size(); ++i) {
        T v;
        std::memcpy(&v, bytes.data() + i * sizeof(T), sizeof v);
        out[i] = v;
    }
    return out;
}

// Float output has the 16-bit output's level: each sample is the 16-bit
// output's value over 32768, so within full scale, in every container that
// takes float, at both engine rates, to a file and to a pipe, asked for
// with --output-format or kept from a float input.
TEST_F(DenoiseTest, FloatOutputHasTheLevelOfThe16BitOutput) {
    struct Case {
        const char* format;  // --output-format, or the input's own with inputFormat
        int inputFormat;     // 0: 16-bit WAV input
        bool pipe;
    };
    const Case cases[] = {
        {"wav:f32", 0, false},   {"wav:f64", 0, false},   {"wavex:f32", 0, false},
        {"w64:f64", 0, false},   {"rf64:f32", 0, false},  {"aiff:f32", 0, false},
        {"aiff:f64", 0, false},  {"caf:f32", 0, false},   {"caf:f64", 0, false},
        {"au:f32", 0, false},    {"raw:f32", 0, false},   {"raw:f64", 0, false},
        {"wav:f32", 0, true},    {"wav:f64", 0, true},
        {"float WAV input", SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
        {"double AIFF input", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, false},
        {"float CAF input", SF_FORMAT_CAF | SF_FORMAT_FLOAT, false},
        {"float WAV input", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true},
    };
    for (const int rate : {8000, 16000}) {
        const std::vector<int16_t> x = speechLike(rate, static_cast<size_t>(rate) * 2 + 33, 14);
        const std::string in16 = writeSound("in16.wav", x, rate);
        ASSERT_EQ(run({in16, "ref.wav"}).exitCode, 0);
        const std::vector<int16_t> ref = readSound(path("ref.wav")).samples;
        ASSERT_EQ(ref.size(), x.size());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.format) + " at " + std::to_string(rate) + " Hz" +
                         (c.pipe ? " to a pipe" : ""));
            std::vector<std::string> args;
            std::string in = in16;
            if (c.inputFormat) {
                std::vector<double> xd(x.begin(), x.end());
                for (double& v : xd) v /= 32768.0;  // exactly the 16-bit samples again
                in = writeSound("in.float", xd, rate, 1, c.inputFormat);
            } else {
                args = {"--output-format", c.format};
            }
            args.push_back(in);
            RunSetup setup;
            setup.stdoutPipe = c.pipe;
            args.push_back(c.pipe ? "-" : "out.float");
            const RunResult r = run(args, setup);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            if (c.pipe) spit(path("out.float"), r.out);
            const std::string name(c.format);
            const std::vector<double> y = name == "raw:f32"   ? rawFloats<float>(slurp(path("out.float")))
                                          : name == "raw:f64" ? rawFloats<double>(slurp(path("out.float")))
                                                              : readDoubles(path("out.float"));
            ASSERT_EQ(y.size(), ref.size());
            size_t differ = 0;
            double peak = 0.0;
            for (size_t i = 0; i < y.size(); ++i) {
                differ += y[i] * 32768.0 != ref[i];
                peak = std::max(peak, std::fabs(y[i]));
            }
            EXPECT_EQ(differ, 0u) << "first samples " << y[0] << ", " << y[1] << " against "
                                  << ref[0] << ", " << ref[1];
            EXPECT_LE(peak, 1.0);
        }
    }
}

// MP3 input asked into a WAV, AIFF or CAF file, none of which holds MP3,
// comes out in 16-bit PCM, as any encoding a container cannot hold does;
// no hidden temporary file is left, whatever the outcome.
TEST_F(DenoiseTest, EncodingTheContainerCannotHoldFallsBackTo16BitPcm) {
    const size_t frames = 16000 * 2;
    const std::string in =
        writeSound("in.mp3", speechLikeNormalised(16000, frames, 3), 16000, 1,
                   SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    SF_INFO mp3{};
    SNDFILE* f = sf_open(in.c_str(), SFM_READ, &mp3);
    ASSERT_NE(f, nullptr) << "libsndfile cannot read the MP3 it wrote: " << sf_strerror(nullptr);
    sf_close(f);
    for (const auto& [container, major] : std::vector<std::pair<std::string, int>>{
             {"wav", SF_FORMAT_WAV}, {"aiff", SF_FORMAT_AIFF}, {"caf", SF_FORMAT_CAF}}) {
        SCOPED_TRACE(container);
        const RunResult r = run({"--output-format", container, in, "out.snd"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Sound s = readSound(path("out.snd"));
        EXPECT_EQ(s.info.format, major | SF_FORMAT_PCM_16);
        EXPECT_EQ(s.info.frames, mp3.frames);
        EXPECT_EQ(strayFiles({"in.mp3", "out.snd"}), std::vector<std::string>{});
    }
    // A pair refused outright, and a failed write, leave nothing either.
    RunResult r = run({"--output-format", "wav:vorbis", in, "refused.wav"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    RunSetup limited;
    limited.fileSizeLimit = 4096;
    r = run({"--output-format", "wav", in, "limited.wav"}, limited);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(strayFiles({"in.mp3", "out.snd"}), std::vector<std::string>{});
}

// A header's sample rate past what the tool takes is refused with the rate
// in the message (2^31 - 1 overflowed a signed int); the limits themselves
// work.
TEST_F(DenoiseTest, SampleRatesOutsideOneHertzToOneMegahertzAreRefused) {
    const std::string wav = slurp(writeSound("good.wav", speechLike(16000, 1600, 5), 16000));
    ASSERT_EQ(wav.substr(12, 4), "fmt ");
    const auto withRate = [&](uint32_t rate) {
        std::string w = wav;
        const uint32_t byteRate = rate * 2;  // only a cross-check; libsndfile reads the rate
        for (int i = 0; i < 4; ++i) {
            w[24 + i] = static_cast<char>(rate >> (8 * i));
            w[28 + i] = static_cast<char>(byteRate >> (8 * i));
        }
        spit(path("rate.wav"), w);
        return run({"rate.wav", "out.wav"});
    };
    for (const uint32_t rate : {2147483647u, 1000001u}) {
        SCOPED_TRACE(rate);
        const RunResult r = withRate(rate);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "anr-denoise: input 'rate.wav' has a sample rate of " + std::to_string(rate) +
                             " Hz; anr-denoise takes 1 to 1000000 Hz\n");
        EXPECT_EQ(strayFiles({"good.wav", "rate.wav"}), std::vector<std::string>{});
    }
    for (const uint32_t rate : {1u, 1000000u}) {
        SCOPED_TRACE(rate);
        const RunResult r = withRate(rate);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Sound s = readSound(path("out.wav"));
        EXPECT_EQ(s.info.samplerate, static_cast<int>(rate));
        EXPECT_EQ(s.info.frames, 1600);
    }
}

// Cut or garbled FLAC, Ogg and AIFF files are read as far as they go with
// a warning, as WAV files are; the whole files give none.
TEST_F(DenoiseTest, CutAndGarbledFlacOggAndAiffAreReportedAndReadAsFarAsTheyGo) {
    struct Case {
        const char* name;
        int format;
        bool cut;  // else garbled: 2000 bytes in the middle changed
        const char* warning;
    };
    const Case cases[] = {
        {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true,
         "the header of 'cut.flac' claims 48000 samples; decoding stopped after "},
        {"garbled.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false,
         "the header of 'garbled.flac' claims 48000 samples; decoding stopped after "},
        {"cut24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true,  // read as float, not 16-bit
         "the header of 'cut24.flac' claims 48000 samples; decoding stopped after "},
        {"cut.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true, "'cut.ogg' is cut off at "},
        {"garbled.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false,
         "'garbled.ogg' is damaged: no Ogg page at byte "},
        {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true,
         "the header of 'cut.aiff' claims 48000 samples, the file holds 24000 samples; processing those"},
    };
    const std::vector<int16_t> x = speechLike(16000, 48000, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = slurp(writeSound(c.name, x, 16000, 1, c.format));
        RunResult r = run({c.name, "whole.out"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const size_t header = bytes.size() - x.size() * 2;  // of the AIFF file
        if (c.cut) {
            bytes.resize((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? header + x.size() : bytes.size() / 2);
        } else {
            for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 2000; ++i) bytes[i] ^= 0x5a;
        }
        spit(path(c.name), bytes);
        r = run({c.name, "damaged.out"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("anr-denoise: warning: ") + c.warning, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("; processing "), std::string::npos) << r.err;
        // libvorbisfile may decode nothing of an Ogg file without its end.
        const Sound s = readSound(path("damaged.out"));
        if (c.format != (SF_FORMAT_OGG | SF_FORMAT_VORBIS) || !c.cut) {
            EXPECT_GT(s.info.frames, 0);
        }
        EXPECT_LT(s.info.frames, 48000);
    }
}

}  // namespace
}  // namespace anr_tool_test
