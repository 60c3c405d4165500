// Tests of the anr-denoise tool: runs the built program on WAV and raw files
// made here with libsndfile and checks the output's length and alignment, the
// raw mode, and the messages for refused formats, parameters and usage.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "tovra_anr/tovra_anr.h"

#ifndef ANR_DENOISE_PATH
#error "ANR_DENOISE_PATH must name the anr-denoise program"
#endif

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct Sound {
    SF_INFO info{};
    std::vector<int16_t> samples;
};

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Speech-like test signal: a harmonic voice with a gliding pitch, syllable
// envelope and fricative noise, loud, voiced up to its last sample.
std::vector<int16_t> speechLike(int rate, size_t count, uint64_t seed) {
    anr_test::Rng rng(seed);
    std::vector<int16_t> s(count);
    double phase = 0.0;
    const double twoPi = 6.283185307179586;
    for (size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double f0 = 140.0 + 60.0 * std::sin(twoPi * 0.7 * t);
        phase += twoPi * f0 / rate;
        double voiced = 0.0;
        for (int k = 1; k <= 12; ++k) voiced += std::sin(k * phase) / k;
        // Syllables of about 0.3 s that never fall fully silent.
        const double env = 0.25 + 0.75 * std::pow(std::sin(twoPi * 1.6 * t + 1.0), 2.0);
        const double fricative = (std::sin(twoPi * 1.6 * t + 1.0) < -0.7) ? rng.gauss() : 0.0;
        s[n] = anr_test::toPcm(9000.0 * env * voiced + 2500.0 * fricative);
    }
    return s;
}

// Normalised cross-correlation of y against x at a lag (y[n + lag] ~ x[n]).
double correlation(const std::vector<int16_t>& x, const std::vector<int16_t>& y, long lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t n = 0; n < x.size(); ++n) {
        const long m = static_cast<long>(n) + lag;
        if (m < 0 || m >= static_cast<long>(y.size())) continue;
        xy += double(x[n]) * y[static_cast<size_t>(m)];
        xx += double(x[n]) * x[n];
        yy += double(y[static_cast<size_t>(m)]) * y[static_cast<size_t>(m)];
    }
    return (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0.0;
}

class AnrDenoiseTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "anr_denoise_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Writes interleaved samples with libsndfile in the given format.
    std::string writeSound(const std::string& name, const std::vector<int16_t>& samples, int rate,
                           int channels = 1, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
        const std::string p = path(name);
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        if (!f) return p;
        EXPECT_EQ(sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size())),
                  static_cast<sf_count_t>(samples.size()));
        sf_close(f);
        return p;
    }

    std::string writeRaw(const std::string& name, const std::vector<int16_t>& samples) {
        const std::string p = path(name);
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char*>(samples.data()),
                static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
        return p;
    }

    static Sound readSound(const std::string& p) {
        Sound s;
        SNDFILE* f = sf_open(p.c_str(), SFM_READ, &s.info);
        EXPECT_NE(f, nullptr) << p << ": " << sf_strerror(nullptr);
        if (!f) return s;
        s.samples.resize(static_cast<size_t>(s.info.frames * s.info.channels));
        sf_read_short(f, s.samples.data(), static_cast<sf_count_t>(s.samples.size()));
        sf_close(f);
        return s;
    }

    static std::vector<int16_t> readRaw(const std::string& p) {
        const std::string bytes = slurp(p);
        std::vector<int16_t> s(bytes.size() / 2);
        std::memcpy(s.data(), bytes.data(), s.size() * 2);
        return s;
    }

    // Runs anr-denoise with args; standard output and error go to files.
    RunResult run(const std::vector<std::string>& args) {
        const std::string outPath = path("stdout.txt");
        const std::string errPath = path("stderr.txt");
        std::vector<char*> argv;
        std::string program = ANR_DENOISE_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies(args);
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);

        RunResult r;
        const pid_t pid = fork();
        if (pid == 0) {
            const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0) _exit(126);
            dup2(o, 1);
            dup2(e, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(outPath);
        r.err = slurp(errPath);
        return r;
    }

    fs::path dir_;
};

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

        long best = 0;
        double bestC = -2.0;
        for (long lag = -2 * frameLen; lag <= 2 * frameLen; ++lag) {
            const double c = correlation(x, y, lag);
            if (c > bestC) {
                bestC = c;
                best = lag;
            }
        }
        EXPECT_EQ(best, 0) << "correlation " << bestC;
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

struct Refusal {
    const char* name;
    int channels;
    int rate;
    int format;
    std::vector<std::string> expected;  // texts that the message must contain
};

TEST_F(AnrDenoiseTest, RefusesFormatsTheEngineCannotTake) {
    const std::vector<Refusal> cases = {
        {"stereo", 2, 16000, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         {"input has 2 channels; anr-denoise needs mono (1 channel)", "sox ", " -c 1 "}},
        {"44.1 kHz", 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         {"input sample rate is 44100 Hz; anr-denoise needs 8000 or 16000 Hz", "sox ",
          " -r 16000 -c 1 -b 16 "}},
        {"8-bit", 1, 16000, SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
         {"input is 8-bit PCM; anr-denoise needs 16-bit PCM", " -b 16 "}},
        {"float", 1, 8000, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         {"input is 32-bit float; anr-denoise needs 16-bit PCM", " -r 8000 "}},
        {"24-bit", 1, 16000, SF_FORMAT_WAV | SF_FORMAT_PCM_24, {"input is 24-bit PCM"}},
        {"AIFF", 1, 16000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, {"AIFF", "reads WAV files"}},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> x(static_cast<size_t>(c.rate / 10 * c.channels), 1000);
        const std::string in = writeSound("in.snd", x, c.rate, c.channels, c.format);
        const RunResult r = run({in, path("out.wav")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind("anr-denoise: ", 0), 0u) << r.err;
        for (const std::string& text : c.expected) {
            EXPECT_NE(r.err.find(text), std::string::npos) << "missing '" << text << "' in\n"
                                                           << r.err;
        }
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

TEST_F(AnrDenoiseTest, RefusesUnsuitableRawInput) {
    const std::string odd = path("odd.raw");
    std::ofstream(odd, std::ios::binary) << "abc";
    RunResult r = run({"--raw", "--rate", "8000", odd, path("out.raw")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("odd number of bytes (3)"), std::string::npos) << r.err;

    const std::string in = writeRaw("in.raw", std::vector<int16_t>(441, 0));
    r = run({"--raw", "--rate", "44100", in, path("out.raw")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("raw input at 44100 Hz; anr-denoise needs 8000 or 16000 Hz"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("sox -t raw -r 44100 "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.raw")));
}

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
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind("anr-denoise: " + expected, 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

TEST_F(AnrDenoiseTest, CommandLineMistakesPointToHelp) {
    const std::string in = writeSound("in.wav", speechLike(8000, 800, 1), 8000);
    const std::string out = path("out.wav");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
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
    for (const char* option : {"--raw", "--rate", "--preset", "--hpf", "--max-atten-db",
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
