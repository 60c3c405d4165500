// SPDX-License-Identifier: BSD-3-Clause
// Fixture of the anr-denoise tests; see denoise_fixture.h.
#include "denoise_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>

#include "test_support.h"
#include "tovra_anr/tovra_anr.h"

namespace anr_tool_test {

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

double speechSample(double t, double& phase, int rate, anr_test::Rng& rng) {
    const double twoPi = 6.283185307179586;
    const double f0 = 140.0 + 60.0 * std::sin(twoPi * 0.7 * t);
    phase += twoPi * f0 / rate;
    double voiced = 0.0;
    for (int k = 1; k <= 12; ++k) voiced += std::sin(k * phase) / k;
    // Syllables of about 0.3 s that never fall fully silent.
    const double env = 0.25 + 0.75 * std::pow(std::sin(twoPi * 1.6 * t + 1.0), 2.0);
    const double fricative = (std::sin(twoPi * 1.6 * t + 1.0) < -0.7) ? rng.gauss() : 0.0;
    return 9000.0 * env * voiced + 2500.0 * fricative;
}

}  // namespace

std::vector<int16_t> speechLike(int rate, size_t count, uint64_t seed) {
    anr_test::Rng rng(seed);
    std::vector<int16_t> s(count);
    double phase = 0.0;
    for (size_t n = 0; n < count; ++n) {
        s[n] = anr_test::toPcm(speechSample(static_cast<double>(n) / rate, phase, rate, rng));
    }
    return s;
}

std::vector<double> speechLikeNormalised(int rate, size_t count, uint64_t seed, double gain) {
    anr_test::Rng rng(seed);
    std::vector<double> s(count);
    double phase = 0.0;
    for (size_t n = 0; n < count; ++n) {
        s[n] = gain * speechSample(static_cast<double>(n) / rate, phase, rate, rng) / 32768.0;
    }
    return s;
}

std::vector<int16_t> engineReference(const std::vector<int16_t>& x, int rate, bool hpf) {
    Tovra_ANR_Params params = g_stTovra_ANR_Params;
    params.rateFlag = rate == 16000 ? 1 : 0;
    params.hpfEnable = hpf ? 1 : 0;
    uint32_t size = 0;
    EXPECT_EQ(Tovra_ipcANR_GetSize(&size), TOVRA_ANR_OK);
    std::vector<unsigned char> block(size);
    void* anr = nullptr;
    EXPECT_EQ(Tovra_ipcANR_Init(&anr, block.data(), size, &params), TOVRA_ANR_OK);
    const size_t frameLen = static_cast<size_t>(rate / 100);
    const size_t frames = (x.size() + frameLen - 1) / frameLen + 1;
    std::vector<int16_t> in(frames * frameLen, 0);
    std::copy(x.begin(), x.end(), in.begin());
    std::vector<int16_t> out(in.size());
    for (size_t f = 0; f < frames; ++f) {
        EXPECT_EQ(Tovra_ipcANR_Apply(anr, &in[f * frameLen], &out[f * frameLen]), TOVRA_ANR_OK);
    }
    return {out.begin() + static_cast<std::ptrdiff_t>(frameLen),
            out.begin() + static_cast<std::ptrdiff_t>(frameLen + x.size())};
}

void DenoiseTest::SetUp() {
    signal(SIGPIPE, SIG_IGN);  // a program that ends early closes its input
    std::string tmpl = (fs::temp_directory_path() / "anr_denoise_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
}

void DenoiseTest::TearDown() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

namespace {

template <typename T, typename Write>
void writeWith(const std::string& p, const std::vector<T>& samples, int rate, int channels,
               int format, Write write) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!f) return;
    EXPECT_EQ(write(f, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

}  // namespace

std::string DenoiseTest::writeSound(const std::string& name, const std::vector<int16_t>& samples,
                                    int rate, int channels, int format) {
    writeWith(path(name), samples, rate, channels, format, sf_write_short);
    return path(name);
}

std::string DenoiseTest::writeSound(const std::string& name, const std::vector<double>& samples,
                                    int rate, int channels, int format) {
    writeWith(path(name), samples, rate, channels, format, sf_write_double);
    return path(name);
}

std::string DenoiseTest::writeRaw(const std::string& name, const std::vector<int16_t>& samples) {
    const std::string p = path(name);
    spit(p, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t)));
    return p;
}

namespace {

template <typename T, typename Read>
std::vector<T> readAll(const std::string& p, SF_INFO& info, Read read) {
    std::vector<T> out;
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << p << ": " << sf_strerror(nullptr);
    if (!f) return out;
    out.resize(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(read(f, out.data(), static_cast<sf_count_t>(out.size())),
              static_cast<sf_count_t>(out.size()));
    sf_close(f);
    return out;
}

}  // namespace

Sound DenoiseTest::readSound(const std::string& p) {
    Sound s;
    s.samples = readAll<int16_t>(p, s.info, sf_read_short);
    return s;
}

std::vector<int32_t> DenoiseTest::readInts(const std::string& p) {
    SF_INFO info{};
    return readAll<int32_t>(p, info, sf_read_int);
}

std::vector<double> DenoiseTest::readDoubles(const std::string& p) {
    SF_INFO info{};
    return readAll<double>(p, info, sf_read_double);
}

std::vector<int16_t> DenoiseTest::readRaw(const std::string& p) {
    const std::string bytes = slurp(p);
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

RunResult DenoiseTest::run(const std::vector<std::string>& args, const RunSetup& setup) {
    const std::string outPath = path(".stdout");
    const std::string errPath = path(".stderr");
    std::vector<std::string> copies(args);
    std::string program = ANR_DENOISE_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int master = -1;
    int slave = -1;
    if ((setup.stdinPipe && pipe(inPipe) != 0) || (setup.stdoutPipe && pipe(outPipe) != 0) ||
        (setup.stderrTerminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)) {
        ADD_FAILURE() << "cannot make the pipes or the terminal";
        return {};
    }
    RunResult r;
    const pid_t pid = fork();
    if (pid == 0) {
        const int i = setup.stdinPipe ? inPipe[0]
                                      : open(setup.stdinPath.empty() ? "/dev/null" : setup.stdinPath.c_str(),
                                             O_RDONLY);
        const int o = setup.stdoutPipe ? outPipe[1]
                      : !setup.stdoutAppendTo.empty()
                          ? open(setup.stdoutAppendTo.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)
                          : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = setup.stderrTerminal ? slave : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0 || chdir(dir_.c_str()) != 0) _exit(126);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        for (const int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], master, slave}) {
            if (fd > 2) close(fd);
        }
        if (setup.runAsUser != 0 && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(setup.runAsUser) != 0 || setuid(setup.runAsUser) != 0)) {
            _exit(125);
        }
        if (setup.fileSizeLimit) {
            const rlimit lim{setup.fileSizeLimit, setup.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    for (const int fd : {inPipe[0], outPipe[1], slave}) {
        if (fd >= 0) close(fd);
    }
    // Feed standard input and drain standard output and the terminal at
    // once, so that neither side waits on a full pipe.
    int toChild = inPipe[1];
    int fromOut = outPipe[0];
    int fromTerm = master;
    size_t fed = 0;
    if (toChild >= 0) fcntl(toChild, F_SETFL, O_NONBLOCK);
    while (toChild >= 0 || fromOut >= 0 || fromTerm >= 0) {
        pollfd fds[3];
        nfds_t n = 0;
        if (toChild >= 0) fds[n++] = {toChild, POLLOUT, 0};
        if (fromOut >= 0) fds[n++] = {fromOut, POLLIN, 0};
        if (fromTerm >= 0) fds[n++] = {fromTerm, POLLIN, 0};
        if (poll(fds, n, 60000) <= 0) {
            ADD_FAILURE() << "anr-denoise did not finish";
            kill(pid, SIGKILL);
            break;
        }
        for (nfds_t k = 0; k < n; ++k) {
            if (!fds[k].revents) continue;
            const int fd = fds[k].fd;
            if (fd == toChild) {
                const ssize_t w = write(fd, setup.stdinBytes.data() + fed, setup.stdinBytes.size() - fed);
                if (w > 0) fed += static_cast<size_t>(w);
                if (w < 0 || fed == setup.stdinBytes.size()) {
                    close(fd);
                    toChild = -1;
                }
            } else {
                char buf[65536];
                const ssize_t got = read(fd, buf, sizeof buf);
                if (got > 0) {
                    (fd == fromOut ? r.out : r.err).append(buf, static_cast<size_t>(got));
                } else {  // end of file, or EIO once the terminal's other side is closed
                    close(fd);
                    (fd == fromOut ? fromOut : fromTerm) = -1;
                }
            }
        }
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!setup.stdoutPipe) r.out = slurp(outPath);
    if (!setup.stderrTerminal) r.err = slurp(errPath);
    std::error_code ec;
    fs::remove(outPath, ec);
    fs::remove(errPath, ec);
    return r;
}

std::vector<std::string> DenoiseTest::strayFiles(const std::vector<std::string>& expected) const {
    std::vector<std::string> stray;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
        const std::string name = e.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
    }
    return stray;
}

}  // namespace anr_tool_test
