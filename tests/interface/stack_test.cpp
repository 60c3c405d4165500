// SPDX-License-Identifier: BSD-3-Clause
// The stack a host thread needs. Tovra_ipcANR_Apply and KV_ANR_Process run on
// a thread with 16 KB of stack for its own code and an inaccessible page
// below, as camera SDKs give their audio threads: a call that needs more than
// the thread has faults on the guard page (the handler says so, on a stack of
// its own, and ends the program). The C library keeps its thread descriptor
// and static TLS at the top of a thread's stack (4 to 5 KB with glibc); a
// probe thread measures that first, and the area is that much larger than
// 16 KB. The 16 KB are painted before the thread starts, and the deepest
// word the calls changed gives their depth, from the frame of the function
// that makes the calls, as scripts/stack-usage.sh measures it; that depth
// must stay within the bound a host can plan with, which leaves a 16 KB
// thread about 4 KB for its own frames. Instances are created on the main
// thread; each rate runs start-up, silence, full-scale squares, alternating
// full scale, DC at both limits and noise of every level.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_plugin.h"

namespace {

constexpr size_t kThreadStack = 16 * 1024;
// The deepest a call may go, measured from the caller's frame.
constexpr long kApplyBound = 13288;
constexpr long kProcessBound = 13464;
constexpr uint32_t kPattern = 0x5A3CA5C3u;
constexpr int kFramesPerKind = 40;
constexpr int kKinds = 8;

// Frame n of a programme of kKinds signals, kFramesPerKind frames each.
void fillFrame(int n, int16_t *x, int len) {
    static uint32_t seed = 1;
    const int kind = n / kFramesPerKind % kKinds;
    for (int i = 0; i < len; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int32_t r = static_cast<int32_t>(seed >> 16) - 32768;
        int32_t v = 0;
        switch (kind) {
            case 0: v = r >> 4; break;                               // start-up on moderate noise
            case 1: v = 0; break;                                    // silence
            case 2: v = ((i / 20) & 1) ? 32767 : -32768; break;      // full-scale square
            case 3: v = (i & 1) ? 32767 : -32767; break;             // alternating full scale
            case 4: v = 32767; break;                                // DC, top
            case 5: v = -32768; break;                               // DC, bottom
            case 6: v = r >> (n % 14); break;                        // noise of every level
            default: v = r; break;                                   // full-scale noise
        }
        x[i] = static_cast<int16_t>(v);
    }
}

struct Job {
    void *handle = nullptr;
    bool plugin = false;
    int frameLen = 0;
    int frames = 0;
    uintptr_t top = 0;
};

__attribute__((noinline)) void runFrames(Job *job) {
    job->top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    static std::array<int16_t, 4 * 160> in, out;  // four 16 kHz frames
    for (int n = 0; n < job->frames; ++n) {
        if (job->plugin) {
            // Four frames per buffer, as a host passes them.
            for (int k = 0; k < 4; ++k) fillFrame(n, in.data() + k * job->frameLen, job->frameLen);
            AudioFrame fi{}, fo{};
            fi.data = in.data();
            fi.byteLength = static_cast<uint32_t>(4 * job->frameLen * 2);
            fo.data = out.data();
            KV_ANR_Process(job->handle, &fi, &fo);
        } else {
            fillFrame(n, in.data(), job->frameLen);
            Tovra_ipcANR_Apply(job->handle, in.data(), out.data());
        }
    }
}

void onFault(int);

void *threadMain(void *p) {
    // The handler's own stack: each thread needs one.
    static unsigned char altStack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);
    runFrames(static_cast<Job *>(p));
    return nullptr;
}

// A fault on the guard page: the thread's stack is gone, so the handler runs
// on a stack of its own and can only say what happened.
void onFault(int) {
    static const char kMessage[] =
        "stack_test: a call overflowed the 16 KB thread stack (fault on the guard page)\n";
    [[maybe_unused]] const ssize_t w = write(2, kMessage, sizeof kMessage - 1);
    _exit(3);
}

void *probeMain(void *top) {
    *static_cast<uintptr_t *>(top) = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return nullptr;
}

// An area for pthread_attr_setstack: `usable` bytes for the thread's code
// below what the C library keeps at its top, everything under that
// inaccessible. The area is at least PTHREAD_STACK_MIN (128 KB on aarch64),
// which pthread_attr_setstack requires.
class GuardedStack {
public:
    explicit GuardedStack(size_t usable) : usable_(usable) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = std::max<size_t>(usable + 64 * 1024, static_cast<size_t>(PTHREAD_STACK_MIN));
        size_ = (size_ + page - 1) / page * page;
        void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<unsigned char *>(p);
        // The C library's share: the distance from the top of the area to
        // the frame of a thread's start routine.
        uintptr_t probeTop = 0;
        if (!start(probeMain, &probeTop) || probeTop == 0) {
            fail();
            return;
        }
        setup_ = reinterpret_cast<uintptr_t>(base_ + size_) - probeTop;
        const size_t keep = (setup_ + usable_ + page - 1) / page * page;
        if (keep + page > size_ || mprotect(base_, size_ - keep, PROT_NONE) != 0) {
            fail();
            return;
        }
        low_ = base_ + size_ - keep;
    }
    ~GuardedStack() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    GuardedStack(const GuardedStack &) = delete;
    GuardedStack &operator=(const GuardedStack &) = delete;

    bool ok() const { return low_ != nullptr; }
    size_t setup() const { return setup_; }

    // Runs the job on a thread with this stack; the depth its calls reached,
    // or -1 when the thread could not be started.
    long run(Job &job) {
        uint32_t *words = static_cast<uint32_t *>(static_cast<void *>(low_));  // page-aligned
        const size_t count = static_cast<size_t>(base_ + size_ - low_) / 4;
        std::fill(words, words + count, kPattern);
        if (!start(threadMain, &job)) return -1;
        size_t i = 0;
        while (i < count && words[i] == kPattern) ++i;
        return static_cast<long>(job.top - reinterpret_cast<uintptr_t>(&words[i]));
    }

private:
    bool start(void *(*f)(void *), void *arg) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_t t;
        const bool ok = pthread_attr_setstack(&attr, base_, size_) == 0 && pthread_create(&t, &attr, f, arg) == 0;
        if (ok) pthread_join(t, nullptr);
        pthread_attr_destroy(&attr);
        return ok;
    }
    void fail() {
        munmap(base_, size_);
        base_ = nullptr;
    }
    size_t usable_;
    unsigned char *base_ = nullptr;
    unsigned char *low_ = nullptr;
    size_t size_ = 0;
    size_t setup_ = 0;
};

class ThreadStack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        struct sigaction sa{};
        sa.sa_handler = onFault;
        sa.sa_flags = SA_ONSTACK;
        sigaction(SIGSEGV, &sa, nullptr);
        sigaction(SIGBUS, &sa, nullptr);
    }
    void SetUp() override {
        ASSERT_TRUE(stack_.ok());
        std::printf("thread: %zu bytes of stack below the C library's %zu\n", kThreadStack, stack_.setup());
    }
    GuardedStack stack_{kThreadStack};
};

TEST_F(ThreadStack, ApplyFitsA16KbThreadAtBothRates) {
    for (uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(rate ? "16 kHz" : "8 kHz");
        alignas(8) static std::array<uint8_t, TOVRA_ANR_MEMORY_SIZE> block;
        Tovra_ANR_Params p = g_stTovra_ANR_Params;
        p.rateFlag = rate;
        Job job;
        job.frameLen = rate ? 160 : 80;
        job.frames = kKinds * kFramesPerKind;
        ASSERT_EQ(Tovra_ipcANR_Init(&job.handle, block.data(), block.size(), &p), 0);
        const long depth = stack_.run(job);
        ASSERT_GT(depth, 0);
        std::printf("Tovra_ipcANR_Apply %2d kHz: %ld bytes of stack\n", rate ? 16 : 8, depth);
        EXPECT_LE(depth, kApplyBound);
    }
}

TEST_F(ThreadStack, PluginProcessFitsA16KbThreadAtBothRates) {
    for (int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        static AnrUserParams user{};  // the defaults
        AnrConfig config{};
        config.userParams = &user;
        Job job;
        job.plugin = true;
        job.frameLen = rate / 100;
        job.frames = kKinds * kFramesPerKind;
        ASSERT_EQ(KV_ANR_Init(&job.handle, rate, &config), 0);
        const long depth = stack_.run(job);
        KV_ANR_DeInit(job.handle);
        ASSERT_GT(depth, 0);
        std::printf("KV_ANR_Process     %2d kHz: %ld bytes of stack\n", rate / 1000, depth);
        EXPECT_LE(depth, kProcessBound);
    }
}

}  // namespace
