// SPDX-License-Identifier: BSD-3-Clause
// Tests of the anr-denoise tool on 8 and 16 kHz input: runs the built
// program on WAV and raw files made here with libsndfile and checks the
// output's samples against the engine driven directly, its length and
// alignment, the raw mode, the report, and the messages for refused input,
// parameters and usage.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "denoise_fixture.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr.h"

namespace anr_tool_test {
namespace {

using AnrDenoiseTest = DenoiseTest;

// 16-bit mono input at the engine's rates goes to the engine as it is: the
// output is exactly what the engine gives, frame by frame.
TEST_F(AnrDenoiseTest, DirectPathIsTheEnginesOwnOutput) {
    for (const int rate : {8000, 16000}) {
        for (const bool hpf : {true, false}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + (hpf ? ", high-pass on" : ", high-pass off"));
            anr_test::Rng rng(21);
            std::vector<int16_t> x = speechLike(rate, static_cast<size_t>(rate) * 3 + 77, 4);
            for (int16_t& v : x) v = anr_test::toPcm(v * 0.4 + 1500.0 * rng.gauss());
            const std::string in = writeSound("in.wav", x, rate);
            const RunResult r = run({"--hpf", hpf ? "on" : "off", in, path("out.wav")});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(readSound(path("out.wav")).samples, engineReference(x, rate, hpf));
        }
    }
}

TEST_F(AnrDenoiseTest, OutputHasTheInputsLengthAndFormatAtBothRates) {
    for (const int rate : {8000, 16000}) {
        const size_t frameLen = static_cast<size_t>(rate / 100);
        for (const size_t count : {size_t{0}, size_t{1}, frameLen - 1, 3 * frameLen,
                                   3 * frameLen + 37, 50 * frameLen + 1}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + ", " + std::to_string(count) + " samples");
            const std::string in = writeSound("in.wav", speechLike(rate, count, 7), rate);
            const std::string out = path("out.wav");
            const RunResult r = run({in, out});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");

            const Sound s = readSound(out);
            EXPECT_EQ(s.info.frames, static_cast<sf_count_t>(count));
            EXPECT_EQ(s.info.samplerate, rate);
            EXPECT_EQ(s.info.channels, 1);
            EXPECT_EQ(s.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

            const size_t frames = (count + frameLen - 1) / frameLen;
            EXPECT_NE(r.out.find("input:  " + in + "\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("rate:   " + std::to_string(rate) + " Hz\n"), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("frames: " + std::to_string(frames) + " "), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("output: " + out + "\n"), std::string::npos) << r.out;
        }
    }
}

// The engine's one-frame delay is compensated: the output's correlation with
// the input peaks at lag 0, not at one frame, and the last partial frame is
// the input's tail rather than padding.
TEST_F(AnrDenoiseTest, OutputLinesUpWithTheInputWithTheHighPassOff) {
    for (const int rate : {8000, 16000}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        const long frameLen = rate / 100;
        const size_t count = static_cast<size_t>(80 * frameLen + 53);
        const std::vector<int16_t> x = speechLike(rate, count, 11);
        const std::string in = writeSound("in.wav", x, rate);
        const RunResult r = run({"--hpf", "off", in, path("out.wav")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<int16_t> y = readSound(path("out.wav")).samples;
        ASSERT_EQ(y.size(), x.size());

        EXPECT_EQ(bestLag(x, y, 2 * frameLen), 0);
        EXPECT_GT(correlation(x, y, 0), 0.5);

        const std::vector<int16_t> xTail(x.end() - 53, x.end());
        const std::vector<int16_t> yTail(y.end() - 53, y.end());
        EXPECT_GT(correlation(xTail, yTail, 0), 0.3);
    }
}

// The noise floor is reported before and after, over the whole file and
// without the first 1.5 s (only for files of 3 s or more). On the shipped
// sample the settled floor comes down by well over 10 dB.
TEST_F(AnrDenoiseTest, ReportsTheNoiseFloorBeforeAndAfter) {
    const std::string sample = anr_test::sourceDir() + "/samples/speech_in_noise_16k.wav";
    const RunResult r = run({sample, path("out.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    double in = 0, out = 0, settledIn = 0, settledOut = 0;
    size_t frames = 0, settledFrames = 0;
    const size_t at = r.out.find("noise floor: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at,
                          "noise floor: %lf dBFS in, %lf dBFS out (quietest tenth, %zu frames)\n"
                          "  after 1.5 s: %lf dBFS in, %lf dBFS out (quietest tenth, %zu frames)",
                          &in, &out, &frames, &settledIn, &settledOut, &settledFrames),
              6)
        << r.out;
    std::printf("sample: %.1f -> %.1f dBFS, after 1.5 s %.1f -> %.1f dBFS\n", in, out, settledIn, settledOut);
    EXPECT_EQ(frames, 52u);
    EXPECT_EQ(settledFrames, 37u);
    EXPECT_LT(out, in - 6.0);
    EXPECT_LT(settledOut, settledIn - 10.0);

    // A short file has only the first line; digital silence reads -120 dBFS.
    const std::string quiet = writeSound("quiet.wav", std::vector<int16_t>(100 * 80, 0), 8000);
    const RunResult q = run({quiet, path("quiet_out.wav")});
    ASSERT_EQ(q.exitCode, 0) << q.err;
    EXPECT_NE(q.out.find("noise floor: -120.0 dBFS in, -120.0 dBFS out (quietest tenth, 10 frames)\n"),
              std::string::npos)
        << q.out;
    EXPECT_EQ(q.out.find("after 1.5 s"), std::string::npos) << q.out;
}

TEST_F(AnrDenoiseTest, RawModeGivesTheSameSamplesAsWav) {
    const std::vector<int16_t> x = speechLike(8000, 40 * 80 + 11, 5);
    const std::string wavIn = writeSound("in.wav", x, 8000);
    const std::string rawIn = writeRaw("in.raw", x);

    const RunResult rw = run({"--hpf", "off", wavIn, path("out.wav")});
    ASSERT_EQ(rw.exitCode, 0) << rw.err;
    const RunResult rr = run({"--raw", "--rate", "8000", "--hpf=off", rawIn, path("out.raw")});
    ASSERT_EQ(rr.exitCode, 0) << rr.err;
    EXPECT_NE(rr.out.find("rate:   8000 Hz"), std::string::npos) << rr.out;

    EXPECT_EQ(fs::file_size(path("out.raw")), x.size() * sizeof(int16_t));
    EXPECT_EQ(readRaw(path("out.raw")), readSound(path("out.wav")).samples);
}

// A preset sets its two fields; explicit options win wherever they stand.
TEST_F(AnrDenoiseTest, ExplicitOptionsOverrideThePreset) {
    anr_test::Rng rng(3);
    std::vector<int16_t> x = speechLike(16000, 100 * 160, 9);
    for (int16_t& v : x) v = anr_test::toPcm(v * 0.3 + 2000.0 * rng.gauss());
    const std::string in = writeSound("in.wav", x, 16000);

    const auto output = [&](std::vector<std::string> args) {
        args.push_back(in);
        args.push_back(path("out.wav"));
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return readSound(path("out.wav")).samples;
    };
    EXPECT_EQ(output({"--preset", "1"}), output({"--max-atten-db", "8", "--tonal-hold", "on"}));
    const std::vector<int16_t> medium20 = output({"--max-atten-db", "20", "--tonal-hold", "off"});
    EXPECT_EQ(output({"--max-atten-db", "20", "--preset", "2"}), medium20);
    EXPECT_EQ(output({"--preset", "2", "--max-atten-db", "20"}), medium20);
    EXPECT_EQ(output({"--preset", "0"}), output({}));
}

TEST_F(AnrDenoiseTest, RefusesUnsuitableRawInput) {
    const std::string odd = path("odd.raw");
    std::ofstream(odd, std::ios::binary) << "abc";
    RunResult r = run({"--raw", "--rate", "8000", odd, path("out.raw")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("odd number of bytes (3)"), std::string::npos) << r.err;

    EXPECT_FALSE(fs::exists(path("out.raw")));
}

// A value out of the engine's range is a usage error like any other.
TEST_F(AnrDenoiseTest, InvalidParameterNamesTheFieldAndItsRange) {
    const std::string in = writeSound("in.wav", speechLike(8000, 800, 1), 8000);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--max-atten-db", "26"}, "maxAttenDb (--max-atten-db) must be 0..25 dB, got 26"},
        {{"--max-atten-db=70000"}, "maxAttenDb (--max-atten-db) must be 0..25 dB, got 70000"},
        {{"--low-band-snr-scale", "16383"},
         "lowBandSnrScale (--low-band-snr-scale) must be 16384..32767, got 16383"},
        {{"--low-band-snr-scale", "32768"}, "lowBandSnrScale (--low-band-snr-scale) must be"},
        {{"--vad-threshold-db", "9"}, "vadThresholdDb (--vad-threshold-db) must be 10..30 dB, got 9"},
        {{"--vad-threshold-db", "31"}, "vadThresholdDb (--vad-threshold-db) must be 10..30 dB"},
        {{"--subband-vad-bias", "1025"},
         "subbandVadBias (--subband-vad-bias) must be 0..1024, got 1025"},
        {{"--high-band-noise-slope", "24568"},
         "highBandNoiseSlope (--high-band-noise-slope) must be 0..24567, got 24568"},
        {{"--high-band-atten-slope", "-1"},
         "highBandAttenSlope (--high-band-atten-slope) must be 0..32767, got -1"},
        {{"--preset", "2", "--max-atten-db", "30"}, "maxAttenDb (--max-atten-db) must be 0..25 dB"},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args.front());
        std::vector<std::string> full = args;
        full.push_back(in);
        full.push_back(path("out.wav"));
        const RunResult r = run(full);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind("anr-denoise: " + expected, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Try 'anr-denoise --help'."), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

// Every mistake of the command line exits 2 with a hint to --help, whatever
// option it is in, before any file is touched; a run that fails exits 1.
TEST_F(AnrDenoiseTest, CommandLineMistakesPointToHelp) {
    const std::string in = writeSound("in.wav", speechLike(8000, 800, 1), 8000);
    const std::string out = path("out.wav");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--max-atten-db", "26", in, out}, "maxAttenDb (--max-atten-db) must be 0..25 dB, got 26"},
        {{"--output-format", "mp3", in, out}, "--output-format: unknown container 'mp3'"},
        {{"--output-format", "wav:s12", in, out}, "--output-format: unknown encoding 's12'"},
        {{"--output-format", "flac:f32", in, out},
         "--output-format flac:f32: cannot write 32-bit float in the FLAC"},
        {{"--output-format", "mp3", "nothing.wav", out}, "--output-format: unknown container 'mp3'"},
        {{"--help=1"}, "--help takes no value, got '--help=1'"},
        {{"--version=yes"}, "--version takes no value, got '--version=yes'"},
        {{"--hpf", "maybe", in, out}, "--hpf takes on or off, got 'maybe'"},
        {{"--max-atten-db", "ten", in, out}, "--max-atten-db takes a whole number"},
        {{"--preset", "3", in, out}, "--preset must be 0, 1 or 2, got '3'"},
        {{"--frobnicate", in, out}, "unknown option '--frobnicate'"},
        {{"--rate", "16000", in, out}, "--rate is only for --raw input"},
        {{"--raw", in, out}, "--raw needs --rate"},
        {{in}, "needs an INPUT and an OUTPUT file"},
        {{in, out, out}, "takes one INPUT and one OUTPUT file, got 3"},
        {{in, out, "--vad-threshold-db"}, "--vad-threshold-db needs a value"},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(expected);
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("anr-denoise: " + expected), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'anr-denoise --help'."), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    // What only the input decides is a failed run: FLAC holds 8 channels at most.
    const std::string nine = writeSound("nine.wav", std::vector<int16_t>(9 * 800, 0), 8000, 9);
    const RunResult r = run({"--output-format", "flac", nine, out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("with 9 channels at 8000 Hz"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Try 'anr-denoise --help'."), std::string::npos) << r.err;
}

TEST_F(AnrDenoiseTest, MissingInputAndOverwritingTheInputAreRefused) {
    const std::string missing = path("nothing.wav");
    RunResult r = run({missing, path("out.wav")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "anr-denoise: cannot open input '" + missing + "': no such file\n");
    EXPECT_FALSE(fs::exists(path("out.wav")));

    const std::string in = writeSound("in.wav", speechLike(16000, 1600, 2), 16000);
    const std::string before = slurp(in);
    const std::string sameViaDot = (dir_ / "." / "in.wav").string();
    r = run({in, sameViaDot});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(in), before);
}

TEST_F(AnrDenoiseTest, HelpAndVersion) {
    RunResult r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Usage: anr-denoise [options] INPUT OUTPUT\n", 0), 0u) << r.out;
    for (const char* option : {"--raw", "--rate", "--output-format", "--quiet", "--preset",
                               "--hpf", "--max-atten-db",
                               "--low-band-snr-scale", "--vad-threshold-db", "--subband-vad-bias",
                               "--high-band-noise-slope", "--high-band-atten-slope",
                               "--tonal-hold", "--version"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }

    const Tovra_ANR_Version* v = nullptr;
    ASSERT_EQ(Tovra_ipcANR_GetVersion(&v), TOVRA_ANR_OK);
    r = run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "anr-denoise " + std::string(v->versionText, strnlen(v->versionText, 64)) +
                         "\n");
}

}  // namespace
}  // namespace anr_tool_test
