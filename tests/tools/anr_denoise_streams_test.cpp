// SPDX-License-Identifier: BSD-3-Clause
// Tests of anr-denoise's streams and files: '-' for standard input and
// output, a pipe's output starting before its input ends, WAV to a pipe,
// an existing OUTPUT left as it was by every failed run, './-', WAV headers
// that claim more than the file holds, the progress line and --quiet.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "denoise_fixture.h"
#include "test_support.h"

namespace anr_tool_test {
namespace {

std::string bytesOf(const std::vector<int16_t>& s) {
    return {reinterpret_cast<const char*>(s.data()), s.size() * sizeof(int16_t)};
}

// Raw PCM through standard input and output, fed through a pipe or from
// a file, equals the file-to-file run, at an engine rate and resampled.
TEST_F(DenoiseTest, RawStandardInputToStandardOutputEqualsTheFileRun) {
    for (const int rate : {16000, 48000}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        const std::vector<int16_t> x = speechLike(rate, static_cast<size_t>(rate) * 2 + 55, 6);
        const std::string in = writeRaw("in.raw", x);
        const std::string rateText = std::to_string(rate);
        RunResult r = run({"--raw", "--rate", rateText, in, path("out.raw")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string expected = slurp(path("out.raw"));
        ASSERT_EQ(expected.size(), x.size() * 2);

        RunSetup piped;
        piped.stdinPipe = true;
        piped.stdinBytes = bytesOf(x);
        piped.stdoutPipe = true;
        r = run({"--raw", "--rate", rateText, "-", "-"}, piped);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes";
        // The report goes to standard error when the audio is on standard output.
        EXPECT_NE(r.err.find("input:  -\n"), std::string::npos) << r.err;

        RunSetup fromFile;
        fromFile.stdinPath = in;
        fromFile.stdoutPipe = true;
        r = run({"--quiet", "--raw", "--rate", rateText, "-", "-"}, fromFile);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out == expected);
        EXPECT_EQ(r.err, "");
    }
}

// Reads what the pipe gives within the timeout, up to `want` bytes.
std::string readFor(int fd, size_t want, int timeoutMs) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[65536];
        const ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Writes bytes to `to` and meanwhile appends what `from` gives to out, so
// that neither pipe fills up while the other waits.
void feedWhileReading(int to, const std::string& bytes, int from, std::string& out) {
    size_t fed = 0;
    while (fed < bytes.size()) {
        pollfd p[2] = {{to, POLLOUT, 0}, {from, POLLIN, 0}};
        ASSERT_GT(poll(p, 2, 30000), 0) << "the program stopped reading";
        if (p[0].revents) {
            const ssize_t n = write(to, bytes.data() + fed, bytes.size() - fed);
            ASSERT_GT(n, 0);
            fed += static_cast<size_t>(n);
        }
        if (p[1].revents) {
            char buf[65536];
            const ssize_t n = read(from, buf, sizeof buf);
            ASSERT_GT(n, 0) << "the program closed its output";
            out.append(buf, static_cast<size_t>(n));
        }
    }
}

// A live stream: one second goes in and most of it comes out while the
// input is still open; then the rest, and the whole equals the file run.
TEST_F(DenoiseTest, PipeOutputStartsBeforeTheInputEnds) {
    for (const int rate : {16000, 48000}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        const std::vector<int16_t> x = speechLike(rate, static_cast<size_t>(rate) * 3, 9);
        const std::string rateText = std::to_string(rate);
        ASSERT_EQ(run({"--raw", "--rate", rateText, writeRaw("in.raw", x), path("out.raw")}).exitCode, 0);
        const std::string expected = slurp(path("out.raw"));

        int toTool[2], fromTool[2];
        ASSERT_EQ(pipe(toTool), 0);
        ASSERT_EQ(pipe(fromTool), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(toTool[0], 0);
            dup2(fromTool[1], 1);
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, 2);
            for (const int fd : {toTool[0], toTool[1], fromTool[0], fromTool[1], devNull}) close(fd);
            execl(ANR_DENOISE_PATH, ANR_DENOISE_PATH, "--raw", "--rate", rateText.c_str(), "-", "-",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toTool[0]);
        close(fromTool[1]);
        const std::string all = bytesOf(x);
        const size_t second = static_cast<size_t>(rate) * 2;
        std::string out;
        fcntl(toTool[1], F_SETFL, O_NONBLOCK);
        feedWhileReading(toTool[1], all.substr(0, second), fromTool[0], out);
        // Everything but the engine's frame and the resamplers' delay, with
        // the input still open.
        const size_t early = second * 8 / 10;
        if (out.size() < early) out += readFor(fromTool[0], early - out.size(), 30000);
        EXPECT_GE(out.size(), early) << "output before the input was closed";
        feedWhileReading(toTool[1], all.substr(second), fromTool[0], out);
        close(toTool[1]);
        out += readFor(fromTool[0], expected.size() + 1 - std::min(out.size(), expected.size()), 30000);
        close(fromTool[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(out == expected) << out.size() << " bytes, expected " << expected.size();
    }
}

// WAV to a pipe has a length-unknown header that libsndfile reads back from
// the captured bytes, with the file run's samples; formats whose header is
// finished at the end are refused before a byte is written.
TEST_F(DenoiseTest, WavToAPipeIsReadableOrRefused) {
    struct Case {
        const char* name;
        int rate;
        int channels;
        int format;
    };
    for (const Case c : {Case{"16 kHz 16-bit", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                         Case{"48 kHz stereo 24-bit", 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                         Case{"22.05 kHz float", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT}}) {
        SCOPED_TRACE(c.name);
        const size_t frames = static_cast<size_t>(c.rate) + 99;
        std::vector<double> x;
        for (int ch = 0; ch < c.channels; ++ch) {
            const std::vector<double> s = speechLikeNormalised(c.rate, frames, 50 + static_cast<uint64_t>(ch));
            x.resize(frames * static_cast<size_t>(c.channels));
            for (size_t i = 0; i < frames; ++i) x[i * static_cast<size_t>(c.channels) + static_cast<size_t>(ch)] = s[i];
        }
        const std::string in = writeSound("in.wav", x, c.rate, c.channels, c.format);
        ASSERT_EQ(run({in, path("file.wav")}).exitCode, 0);

        RunSetup setup;
        setup.stdoutPipe = true;
        RunResult r = run({in, "-"}, setup);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        spit(path("piped.wav"), r.out);
        const Sound piped = readSound(path("piped.wav"));
        EXPECT_EQ(piped.info.frames, static_cast<sf_count_t>(frames));
        EXPECT_EQ(piped.info.channels, c.channels);
        EXPECT_EQ(piped.info.samplerate, c.rate);
        EXPECT_EQ(piped.info.format & SF_FORMAT_SUBMASK, c.format & SF_FORMAT_SUBMASK);
        EXPECT_EQ(readDoubles(path("piped.wav")), readDoubles(path("file.wav")));

        // The same input from a pipe: read to its end, and no warning about
        // the length-unknown header.
        RunSetup both;
        both.stdinPipe = true;
        both.stdinBytes = r.out;
        both.stdoutPipe = true;
        r = run({"-", "-"}, both);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        spit(path("twice.wav"), r.out);
        EXPECT_EQ(readSound(path("twice.wav")).info.frames, static_cast<sf_count_t>(frames));
    }

    const std::string flac = writeSound("in.flac", speechLike(16000, 1600, 2), 16000, 1,
                                        SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    RunSetup setup;
    setup.stdoutPipe = true;
    RunResult r = run({flac, "-"}, setup);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot be written to a pipe"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--raw"), std::string::npos) << r.err;
    r = run({"--output-format", "wav", flac, "-"}, setup);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 4), "RIFF");
}

// A run that fails, before or during writing, leaves an existing OUTPUT
// byte for byte as it was and no temporary file behind.
TEST_F(DenoiseTest, FailedRunsLeaveAnExistingOutputAsItWas) {
    const std::string in = writeSound("in.wav", speechLike(16000, 16000 * 4, 1), 16000);
    const std::string garbage = path("garbage.wav");
    spit(garbage, "this is not a sound file at all");
    const std::string precious = "the previous result, which must survive";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        RunSetup setup;
        int exitCode;
    };
    RunSetup limited;
    limited.fileSizeLimit = 64 * 1024;  // the result needs 128 KiB
    const std::vector<Case> cases = {
        {"file size limit", {in, "out.wav"}, limited, 1},
        {"unreadable input", {garbage, "out.wav"}, {}, 1},
        {"bad parameter", {"--max-atten-db", "99", in, "out.wav"}, {}, 2},
        {"format it cannot write", {"--output-format", "flac:f64", in, "out.wav"}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(path("out.wav"), precious);
        const RunResult r = run(c.args, c.setup);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err.rfind("anr-denoise: ", 0), 0u) << r.err;
        EXPECT_EQ(slurp(path("out.wav")), precious);
        EXPECT_EQ(strayFiles({"in.wav", "garbage.wav", "out.wav"}), std::vector<std::string>{});
    }
    // Success replaces it, in the mode the old file had.
    ASSERT_EQ(chmod(path("out.wav").c_str(), 0640), 0);
    const RunResult r = run({in, "out.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readSound(path("out.wav")).info.frames, 16000 * 4);
    EXPECT_EQ(fs::status(path("out.wav")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A run ended by a signal, while it waits for more input, removes its
// temporary file on the way out (SIGKILL alone cannot be caught).
TEST_F(DenoiseTest, SignalsRemoveTheTemporaryFile) {
    const std::vector<int16_t> second = speechLike(16000, 16000, 4);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2}) {
        SCOPED_TRACE(strsignal(sig));
        int feed[2];
        ASSERT_EQ(pipe(feed), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            signal(SIGPIPE, SIG_DFL);  // as a shell starts it
            dup2(feed[0], 0);
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, 1);
            dup2(devNull, 2);
            close(feed[0]);
            close(feed[1]);
            if (chdir(dir_.c_str()) != 0) _exit(126);
            execl(ANR_DENOISE_PATH, ANR_DENOISE_PATH, "--raw", "--rate", "16000", "-", "out.raw",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(feed[0]);
        ASSERT_EQ(write(feed[1], second.data(), second.size() * 2), static_cast<ssize_t>(second.size() * 2));
        bool seen = false;
        for (int i = 0; i < 1000 && !seen; ++i) {
            for (const std::string& f : strayFiles({})) seen = seen || f.rfind(".out.raw.anr-", 0) == 0;
            if (!seen) usleep(10000);
        }
        EXPECT_TRUE(seen) << "no temporary file appeared";
        kill(pid, sig);
        close(feed[1]);  // a run that outlived the signal ends at the end of its input
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(strayFiles({}), std::vector<std::string>{});
        for (const std::string& f : strayFiles({})) fs::remove(path(f));  // for the next signal
    }
}

// '-' is standard input and output; a file named '-' is './-', and a
// failed write to standard output leaves it alone.
TEST_F(DenoiseTest, DashIsAStreamAndDotSlashDashAFile) {
    const std::vector<int16_t> x = speechLike(8000, 4000, 3);
    const std::string in = writeSound("in.wav", x, 8000);
    ASSERT_EQ(run({in, "file.wav"}).exitCode, 0);

    RunResult r = run({in, "./-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(slurp(path("-")), slurp(path("file.wav")));
    r = run({"./-", "again.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const std::string before = slurp(path("-"));
    RunSetup setup;
    setup.stdoutPipe = true;
    r = run({"--max-atten-db", "99", in, "-"}, setup);
    EXPECT_EQ(r.exitCode, 2);
    r = run({"nothing.wav", "-"}, setup);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(path("-")), before);

    // Standard input as a WAV file.
    RunSetup fromFile;
    fromFile.stdinPath = in;
    r = run({"-", "stdin.wav"}, fromFile);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(slurp(path("stdin.wav")), slurp(path("file.wav")));
}

// A header that claims more samples than the file holds: the file is
// processed as far as it goes, with a warning that says both.
TEST_F(DenoiseTest, DamagedWavHeadersAreReportedAndReadAsFarAsTheyGo) {
    const std::vector<int16_t> x = speechLike(16000, 1600, 5);
    std::string wav = slurp(writeSound("good.wav", x, 16000));
    ASSERT_EQ(wav.size(), 44u + 3200u);
    ASSERT_EQ(wav.substr(36, 4), "data");

    std::string claims = wav;
    const uint32_t huge = 0x7FFFFFF0u;  // 1 073 741 816 samples
    std::memcpy(&claims[40], &huge, 4);
    spit(path("claims.wav"), claims);
    RunResult r = run({"claims.wav", "claims_out.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the header of 'claims.wav' claims 1073741816 samples, the file "
                         "holds 1600 samples"),
              std::string::npos)
        << r.err;
    run({"good.wav", "good_out.wav"});
    EXPECT_EQ(readSound(path("claims_out.wav")).samples, readSound(path("good_out.wav")).samples);

    spit(path("cut.wav"), wav.substr(0, 43));  // the data chunk's size field is cut
    r = run({"cut.wav", "cut_out.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the header of 'cut.wav' is cut off at 43 bytes, inside the data "
                         "chunk's size field; the RIFF header claims 3244 bytes; the file holds 0 "
                         "samples"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readSound(path("cut_out.wav")).info.frames, 0);

    // Cut in the middle of the data, and through a pipe, where only the
    // header's claim and the end of the stream can be compared.
    spit(path("half.wav"), wav.substr(0, 44 + 1000));
    r = run({"half.wav", "half_out.wav"});
    EXPECT_NE(r.err.find("claims 1600 samples, the file holds 500 samples"), std::string::npos) << r.err;
    RunSetup piped;
    piped.stdinPipe = true;
    piped.stdinBytes = wav.substr(0, 44 + 1000);
    r = run({"-", "pipe_out.wav"}, piped);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the header of 'standard input' claims 1600 samples, the stream "
                         "held 500 samples"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readSound(path("pipe_out.wav")).info.frames, 500);

    r = run({"--quiet", "claims.wav", "claims_out.wav"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

// The refusals that remain keep their messages and leave no file behind.
TEST_F(DenoiseTest, UnreadableInputIsRefused) {
    std::string wav = slurp(writeSound("good.wav", speechLike(16000, 160, 5), 16000));
    wav[22] = 0;  // no channels
    wav[23] = 0;
    spit(path("nochannels.wav"), wav);
    spit(path("text.wav"), "hello");
    fs::create_directory(path("folder"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nochannels.wav", "cannot read input 'nochannels.wav': "},
        {"text.wav", "cannot read input 'text.wav': "},
        {"folder", "input 'folder' is a directory"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        const RunResult r = run({name, "out.wav"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind("anr-denoise: " + message, 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

// On a terminal, an input of more than a minute gets a progress line with
// the share done and the real-time factor; --quiet and a file as standard
// error get none.
TEST_F(DenoiseTest, ProgressLineOnATerminalOnly) {
    const std::string in = writeSound("long.wav", std::vector<int16_t>(8000 * 65, 0), 8000);
    RunSetup terminal;
    terminal.stderrTerminal = true;
    RunResult r = run({in, "out.wav"}, terminal);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("\ranr-denoise: 100% (1:05 of 1:05), "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("x real time"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("real time "), std::string::npos);

    r = run({"--quiet", in, "out.wav"}, terminal);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    r = run({in, "out.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::string shortIn = writeSound("short.wav", std::vector<int16_t>(8000 * 50, 0), 8000);
    r = run({shortIn, "out.wav"}, terminal);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace anr_tool_test
