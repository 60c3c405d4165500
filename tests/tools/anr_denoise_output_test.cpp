// SPDX-License-Identifier: BSD-3-Clause
// Tests of where anr-denoise's output goes, as a shell's '>' would put it:
// a symbolic link is written through, names up to the folder's limit work,
// a read-only OUTPUT is refused, the owner and mode are kept, and standard
// output appending to a file is refused for a format with a header.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "denoise_fixture.h"

namespace anr_tool_test {
namespace {

class DenoiseOutputTest : public DenoiseTest {
protected:
    void SetUp() override {
        DenoiseTest::SetUp();
        x_ = speechLike(8000, 4000, 3);
        in_ = writeSound("in.wav", x_, 8000);
        ASSERT_EQ(run({"in.wav", "expected.wav"}).exitCode, 0);
        expected_ = slurp(path("expected.wav"));
    }
    std::vector<int16_t> x_;
    std::string in_;
    std::string expected_;
};

// The link stays and its target gets the output, whether it exists or not,
// through a chain of links and into another folder; a target in a folder
// that does not exist gives open's error and changes nothing.
TEST_F(DenoiseOutputTest, SymbolicLinksAreWrittenThrough) {
    fs::create_directory(path("sub"));
    fs::create_symlink("target.wav", path("new.wav"));    // target missing
    fs::create_symlink("new.wav", path("chain.wav"));     // link to a link
    fs::create_symlink("sub/inner.wav", path("deep.wav"));
    fs::create_symlink("nowhere/x.wav", path("lost.wav"));
    for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
             {"new.wav", "target.wav"}, {"chain.wav", "target.wav"}, {"deep.wav", "sub/inner.wav"}}) {
        SCOPED_TRACE(link);
        fs::remove(path(target));
        const RunResult r = run({"in.wav", link});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(path(link)));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path(target))));
        EXPECT_EQ(slurp(path(target)), expected_);
        // Written over once it exists, still through the link.
        ASSERT_EQ(run({"in.wav", link}).exitCode, 0);
        EXPECT_TRUE(fs::is_symlink(path(link)));
        EXPECT_EQ(slurp(path(target)), expected_);
    }
    EXPECT_EQ(fs::read_symlink(path("chain.wav")), "new.wav");

    const RunResult r = run({"in.wav", "lost.wav"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "anr-denoise: cannot create output 'lost.wav': No such file or directory\n");
    EXPECT_TRUE(fs::is_symlink(path("lost.wav")));
    EXPECT_EQ(fs::read_symlink(path("lost.wav")), "nowhere/x.wav");
    EXPECT_EQ(strayFiles({"in.wav", "expected.wav", "sub", "new.wav", "chain.wav", "deep.wav",
                          "lost.wav", "target.wav"}),
              std::vector<std::string>{});
}

// Names up to the folder's limit (255 bytes here) are written, although the
// temporary file's name would be longer; past the limit open's error.
TEST_F(DenoiseOutputTest, NamesUpToTheFoldersLimitAreWritten) {
    const long limit = pathconf(dir_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 20);
    const auto name = [](size_t bytes, const std::string& unit) {
        std::string n;
        while (n.size() + unit.size() + 4 <= bytes) n += unit;
        n += std::string(bytes - 4 - n.size(), 'x');
        return n + ".wav";
    };
    const auto max = static_cast<size_t>(limit);
    for (const std::string& out : {name(max - 12, "a"), name(max - 11, "a"), name(max - 5, "b"),
                                   name(max, "c"), name(max, "\xc3\xa9")}) {  // é: two bytes
        SCOPED_TRACE(std::to_string(out.size()) + " bytes");
        const RunResult r = run({"in.wav", out});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(slurp(path(out)), expected_);
        EXPECT_EQ(strayFiles({"in.wav", "expected.wav", out}), std::vector<std::string>{});
        fs::remove(path(out));
    }
    const std::string tooLong = name(max + 1, "d");
    const RunResult r = run({"in.wav", tooLong});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "anr-denoise: cannot create output '" + tooLong + "': File name too long\n");
    EXPECT_EQ(strayFiles({"in.wav", "expected.wav"}), std::vector<std::string>{});
}

// A file the user may not write is refused as '>' refuses it (root may
// write it, as with '>'). Run as an unprivileged user when the tests run as
// root.
TEST_F(DenoiseOutputTest, ReadOnlyOutputIsRefused) {
    RunSetup user;
    if (geteuid() == 0) {
        user.runAsUser = 65534;
        ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
        ASSERT_EQ(chown(path("in.wav").c_str(), 65534, 65534), 0);
    }
    spit(path("locked.wav"), "keep me");
    ASSERT_EQ(chmod(path("locked.wav").c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path("locked.wav").c_str(), 65534, 65534), 0);
    }
    RunResult r = run({"in.wav", "locked.wav"}, user);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "anr-denoise: cannot open output 'locked.wav': Permission denied\n");
    EXPECT_EQ(slurp(path("locked.wav")), "keep me");
    EXPECT_EQ(strayFiles({"in.wav", "expected.wav", "locked.wav"}), std::vector<std::string>{});

    // Made writable, it is replaced, in its mode and with its owner.
    ASSERT_EQ(chmod(path("locked.wav").c_str(), 0640), 0);
    r = run({"in.wav", "locked.wav"}, user);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(slurp(path("locked.wav")), expected_);
    struct stat st {};
    ASSERT_EQ(stat(path("locked.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Run as root, the new file keeps the old one's owner and group (and mode)
// as writing over it with '>' would; other hard links keep the old file.
TEST_F(DenoiseOutputTest, OwnerGroupAndModeAreKept) {
    spit(path("out.wav"), "old");
    ASSERT_EQ(link(path("out.wav").c_str(), path("other.wav").c_str()), 0);
    ASSERT_EQ(chmod(path("out.wav").c_str(), 0604), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path("out.wav").c_str(), 4321, 8765), 0);
    }
    const RunResult r = run({"in.wav", "out.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(slurp(path("out.wav")), expected_);
    EXPECT_EQ(slurp(path("other.wav")), "old");
    struct stat st {};
    ASSERT_EQ(stat(path("out.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (!root) GTEST_SKIP() << "giving a file another owner needs root";
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
}

// Standard output opened with '>>': a WAV header cannot go after what the
// file holds, so that is refused and the file left alone; headerless PCM is
// appended; an empty file gets a WAV with a length-unknown header.
TEST_F(DenoiseOutputTest, AppendingStandardOutputNeedsHeaderlessOutputOrAnEmptyFile) {
    spit(path("log"), "hello\n");
    RunSetup append;
    append.stdoutAppendTo = path("log");
    RunResult r = run({"in.wav", "-"}, append);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("anr-denoise: standard output is a file that already holds 6 bytes before "
                          "where the audio would go (opened with '>>')", 0),
              0u)
        << r.err;
    EXPECT_EQ(slurp(path("log")), "hello\n");

    r = run({"--quiet", "--output-format", "raw", "in.wav", "-"}, append);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<int16_t> y = readSound(path("expected.wav")).samples;
    EXPECT_EQ(slurp(path("log")),
              "hello\n" + std::string(reinterpret_cast<const char*>(y.data()), y.size() * 2));

    spit(path("empty.wav"), "");
    append.stdoutAppendTo = path("empty.wav");
    r = run({"in.wav", "-"}, append);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readSound(path("empty.wav")).samples, y);
}

}  // namespace
}  // namespace anr_tool_test
