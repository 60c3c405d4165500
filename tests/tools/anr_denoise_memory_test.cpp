// SPDX-License-Identifier: BSD-3-Clause
// The memory of anr-denoise on an endless stream: the peak resident size
// of `anr-denoise --raw --rate 16000 - -` fed one hour and six hours of
// audio through a pipe, read from a pipe. The tool keeps nothing per frame,
// so the two differ by less than a megabyte (they grew by 8 MB an hour when
// the noise-floor report kept every frame's level). Prints both figures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "denoise_fixture.h"
#include "test_support.h"

extern char** environ;

namespace anr_tool_test {
namespace {

// The tool's peak resident size in KiB after `seconds` of 16 kHz audio: ten
// seconds of speech in noise, over and over, written while its output is
// read and thrown away.
long peakResidentKib(int64_t seconds) {
    std::vector<int16_t> piece = speechLike(16000, 160000, 17);
    anr_test::Rng rng(18);
    for (int16_t& v : piece) v = anr_test::toPcm(v * 0.3 + 600.0 * rng.gauss());
    const auto* bytes = reinterpret_cast<const char*>(piece.data());
    const size_t pieceBytes = piece.size() * sizeof(int16_t);

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (const int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::string program = ANR_DENOISE_PATH;
    std::vector<std::string> args = {program, "--raw", "--rate", "16000", "-", "-"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn does not copy this process's memory, which would count in
    // the child's peak until it runs the tool.
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned != 0) return -1;

    const uint64_t total = static_cast<uint64_t>(seconds) * 16000 * sizeof(int16_t);
    uint64_t fed = 0;
    int toTool = in[1];
    fcntl(toTool, F_SETFL, O_NONBLOCK);
    std::vector<char> sink(1 << 16);
    while (toTool >= 0 || out[0] >= 0) {
        pollfd fds[2];
        nfds_t n = 0;
        if (toTool >= 0) fds[n++] = {toTool, POLLOUT, 0};
        if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
        if (poll(fds, n, 60000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        for (nfds_t k = 0; k < n; ++k) {
            if (!fds[k].revents) continue;
            if (fds[k].fd == toTool) {
                const size_t at = fed % pieceBytes;
                const size_t want = static_cast<size_t>(std::min<uint64_t>(pieceBytes - at, total - fed));
                const ssize_t w = write(toTool, bytes + at, want);
                if (w > 0) fed += static_cast<uint64_t>(w);
                if ((w < 0 && errno != EAGAIN) || fed == total) {
                    close(toTool);
                    toTool = -1;
                }
            } else if (read(out[0], sink.data(), sink.size()) <= 0) {
                close(out[0]);
                out[0] = -1;
            }
        }
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

TEST(DenoiseMemoryTest, PeakResidentSizeDoesNotGrowWithTheStream) {
    signal(SIGPIPE, SIG_IGN);
    const long hour = peakResidentKib(3600);
    const long sixHours = peakResidentKib(6 * 3600);
    ASSERT_GT(hour, 0) << "the one-hour run failed";
    ASSERT_GT(sixHours, 0) << "the six-hour run failed";
    std::printf("peak resident size of anr-denoise --raw --rate 16000 - -: 1 h %.1f MB, 6 h %.1f MB\n",
                hour / 1024.0, sixHours / 1024.0);
    EXPECT_LT(sixHours - hour, 1024);
}

}  // namespace
}  // namespace anr_tool_test
