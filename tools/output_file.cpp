// SPDX-License-Identifier: BSD-3-Clause
// Audio output of anr-denoise; see output_file.h.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "audio_file.h"
#include "denoise_options.h"
#include "wav_header.h"

namespace anr_tool {

// libsndfile's view of a stream: written in order, never read or sought
// back. Through virtual I/O rather than the descriptor, because libsndfile
// takes a descriptor that is not at offset 0 for a file embedded in another.
struct StreamSink {
    // Borrowed from OutputFile, which closes it; the sink itself has no cleanup.
    int fd;
    // Bytes accepted so far. As nothing is sought back, this is both the length and the position
    // that libsndfile is told.
    sf_count_t written;
};

namespace {

namespace fs = std::filesystem;

// The temporary file being written, for the signal handler to remove.
char g_tempPath[PATH_MAX];
// Set only after g_tempPath is completely filled in, so the handler cannot unlink a half-copied
// name. volatile sig_atomic_t is the type that a handler may share with the code it interrupts.
volatile sig_atomic_t g_haveTemp = 0;

// Uses only calls that are allowed in a signal handler. Restoring the default action and raising
// the signal again lets the process die of that signal, so the parent sees the true cause instead
// of a normal exit.
extern "C" void removeTempAndDie(int sig) {
    if (g_haveTemp) unlink(g_tempPath);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Every signal whose default ends the process without a fault of its own.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

void installCleanupOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    // One that the tool was started to ignore (nohup) stays ignored.
    for (const int sig : kCleanupSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = removeTempAndDie;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    // Past a file-size limit, write() then fails with EFBIG and the run
    // ends with a message instead of being killed half-way.
    signal(SIGXFSZ, SIG_IGN);
}

std::string errnoText(int e) { return std::error_code(e, std::generic_category()).message(); }

struct Name {
    const char* name;
    int format;
};

constexpr Name kContainers[] = {
    {"wav", SF_FORMAT_WAV},   {"wavex", SF_FORMAT_WAVEX}, {"w64", SF_FORMAT_W64},
    {"rf64", SF_FORMAT_RF64}, {"aiff", SF_FORMAT_AIFF},   {"au", SF_FORMAT_AU},
    {"caf", SF_FORMAT_CAF},   {"flac", SF_FORMAT_FLAC},   {"ogg", SF_FORMAT_OGG},
    {"raw", SF_FORMAT_RAW},
};

constexpr Name kEncodings[] = {
    {"s8", SF_FORMAT_PCM_S8},   {"u8", SF_FORMAT_PCM_U8},     {"s16", SF_FORMAT_PCM_16},
    {"s24", SF_FORMAT_PCM_24},  {"s32", SF_FORMAT_PCM_32},    {"f32", SF_FORMAT_FLOAT},
    {"f64", SF_FORMAT_DOUBLE},  {"ulaw", SF_FORMAT_ULAW},     {"alaw", SF_FORMAT_ALAW},
    {"vorbis", SF_FORMAT_VORBIS},
};

template <size_t N>
int lookUp(const Name (&table)[N], const std::string& name, const char* what) {
    for (const Name& n : table) {
        if (name == n.name) return n.format;
    }
    std::string known;
    for (const Name& n : table) known += std::string(known.empty() ? "" : ", ") + n.name;
    throw UsageError("--output-format: unknown " + std::string(what) + " '" + name + "' (" + known +
                    ")");
}

struct NullSink {
    sf_count_t at = 0;
    sf_count_t length = 0;
};

sf_count_t nullLength(void* user) { return static_cast<NullSink*>(user)->length; }

sf_count_t nullSeek(sf_count_t offset, int whence, void* user) {
    auto* sink = static_cast<NullSink*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? sink->at : sink->length;
    if (base + offset < 0) return -1;
    sink->at = base + offset;
    return sink->at;
}

sf_count_t nullRead(void*, sf_count_t, void*) { return 0; }

sf_count_t nullWrite(const void*, sf_count_t count, void* user) {
    auto* sink = static_cast<NullSink*>(user);
    sink->at += count;
    sink->length = std::max(sink->length, sink->at);
    return count;
}

sf_count_t nullTell(void* user) { return static_cast<NullSink*>(user)->at; }

SF_VIRTUAL_IO kNullIo = {nullLength, nullSeek, nullRead, nullWrite, nullTell};

// Whether libsndfile writes this format: sf_format_check, then a trial
// open into nothing, because sf_format_check takes pairs that libsndfile
// then cannot open (WAV with MPEG layer III, for one).
bool writable(int format, int channels, int rate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    if (sf_format_check(&info) == 0) return false;
    NullSink sink;
    SNDFILE* f = sf_open_virtual(&kNullIo, SFM_WRITE, &info, &sink);
    if (!f) return false;
    sf_close(f);
    return true;
}

// Returns the width to which writeNormalised rounds, or 0 for encodings that are handed
// floating-point samples unrounded.
int integerBits(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III: return 0;
        default: return 16;  // 16-bit PCM, and codecs that libsndfile feeds with 16 bits
    }
}

// write() may take only part of the bytes, as pipes often do, so the loop goes on from where it
// stopped and repeats a call that a signal interrupted.
void writeAll(int fd, const std::string& bytes, const std::string& name) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ToolError("cannot write '" + name + "': " + errnoText(errno));
        done += static_cast<size_t>(n);
    }
}

sf_count_t sinkLength(void* user) { return static_cast<StreamSink*>(user)->written; }

// Only a seek that stays in place succeeds. The end of the stream is also its current position, so
// SEEK_END and SEEK_CUR share a branch: at 100, an offset of 0 from either, or SEEK_SET to 100,
// returns 100, and anything else returns -1.
sf_count_t sinkSeek(sf_count_t offset, int whence, void* user) {
    const sf_count_t at = static_cast<StreamSink*>(user)->written;
    const sf_count_t to = whence == SEEK_SET ? offset : at + offset;
    return to == at ? at : -1;
}

sf_count_t sinkRead(void*, sf_count_t, void*) { return 0; }

// On failure it returns the bytes that did get out instead of throwing through libsndfile's C
// code; the short count is how the library learns of the error.
sf_count_t sinkWrite(const void* data, sf_count_t count, void* user) {
    auto* sink = static_cast<StreamSink*>(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = write(sink->fd, static_cast<const char*>(data) + done,
                                static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    sink->written += done;
    return done;
}

sf_count_t sinkTell(void* user) { return static_cast<StreamSink*>(user)->written; }

SF_VIRTUAL_IO kSinkIo = {sinkLength, sinkSeek, sinkRead, sinkWrite, sinkTell};

// Where writing to path ends up: the file at the end of its chain of
// symbolic links (which need not exist yet), or path itself.
std::string linkTarget(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit (ELOOP)
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = readlink(at.c_str(), to.data(), to.size());
        if (n < 0 || static_cast<size_t>(n) >= to.size()) {
            throw ToolError("cannot read the link '" + at + "': " + errnoText(n < 0 ? errno : ENAMETOOLONG));
        }
        to.resize(static_cast<size_t>(n));
        const fs::path from(at);
        at = (to.empty() || to.front() == '/' || !from.has_parent_path()) ? to : (from.parent_path() / to).string();
    }
    throw ToolError("cannot open output '" + path + "': " + errnoText(ELOOP));
}

struct Choice {
    int major;
    int subtype;  // 0 when only the container is named
};

Choice parseChoice(const std::string& choice) {
    const size_t colon = choice.find(':');
    const int major = lookUp(kContainers, choice.substr(0, colon), "container");
    const int subtype =
        colon == std::string::npos ? 0 : lookUp(kEncodings, choice.substr(colon + 1), "encoding");
    return {major, subtype};
}

std::string cannotWriteText(int format) {
    return "cannot write " + encodingName(format & SF_FORMAT_SUBMASK) + " in the " +
           formatName(format & SF_FORMAT_TYPEMASK) + " format";
}

}  // namespace

void checkOutputFormatChoice(const std::string& choice) {
    if (choice.empty()) return;
    const Choice c = parseChoice(choice);
    // One channel at 16 kHz, which every container takes: a pair refused
    // here is refused whatever the input.
    const int format = c.major | c.subtype | (c.major == SF_FORMAT_RAW ? SF_ENDIAN_CPU : 0);
    if (c.subtype != 0 && !writable(format, 1, 16000)) {
        throw UsageError("--output-format " + choice + ": " + cannotWriteText(format));
    }
}

int outputFormat(const std::string& choice, int inputFormat, int channels, int rate) {
    int format = inputFormat;
    if (!choice.empty()) {
        const Choice c = parseChoice(choice);
        int subtype = c.subtype;
        if (subtype == 0) {
            const int keep = inputFormat & SF_FORMAT_SUBMASK;
            subtype = writable(c.major | keep, channels, rate) ? keep
                      : c.major == SF_FORMAT_OGG             ? SF_FORMAT_VORBIS
                                                             : SF_FORMAT_PCM_16;
        }
        format = c.major | subtype | (c.major == SF_FORMAT_RAW ? SF_ENDIAN_CPU : 0);
    }
    if (!writable(format, channels, rate)) {
        throw ToolError(cannotWriteText(format) + " with " + std::to_string(channels) +
                        " channels at " + std::to_string(rate) +
                        " Hz; choose another with --output-format");
    }
    return format;
}

OutputFile::OutputFile(const std::string& path, int format, int channels, int rate)
    : stdOut_(path == "-"), name_(stdOut_ ? "standard output" : path), channels_(channels),
      intBits_(integerBits(format & SF_FORMAT_SUBMASK)) {
    installCleanupOnce();
    // A constructor that throws runs no destructor: what it made goes here.
    try {
        open(path, format, channels, rate);
    } catch (...) {
        release();
        throw;
    }
}

void OutputFile::open(const std::string& path, int format, int channels, int rate) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const int subtype = format & SF_FORMAT_SUBMASK;
    bool stream = false;
    bool appending = false;
    if (stdOut_) {
        fd_ = STDOUT_FILENO;
        if (isatty(fd_)) {
            throw ToolError("standard output is a terminal; send the audio to a file or a pipe");
        }
        struct stat st {};
        const bool regular = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        const int flags = fcntl(fd_, F_GETFL);
        appending = regular && flags >= 0 && (flags & O_APPEND) != 0;
        const off_t at = appending ? st.st_size : lseek(fd_, 0, SEEK_CUR);
        if (regular && at > 0 && major != SF_FORMAT_RAW) {
            throw ToolError("standard output is a file that already holds " + std::to_string(at) +
                            " bytes before where the audio would go" +
                            (appending ? " (opened with '>>')" : "") + "; a " + formatName(major) +
                            " file has to start at its first byte. Write to a new file, or "
                            "headerless PCM (--output-format raw)");
        }
        // Redirected to a file from its start: libsndfile can go back and
        // finish the header. Anything else, appending included, is a stream.
        stream = !(regular && !appending && at == 0);
    } else {
        target_ = linkTarget(path);
        const std::string base = fs::path(target_).filename().string();
        if (base.empty() || base == "." || base == "..") {
            throw ToolError("OUTPUT '" + path + "' is a directory");
        }
        struct stat st {};
        if (stat(target_.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) throw ToolError("OUTPUT '" + path + "' is a directory");
            if (!S_ISREG(st.st_mode)) {
                fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd_ < 0) fail("cannot open output '" + path + "'");
                stream = true;
            } else if (access(target_.c_str(), W_OK) != 0) {
                // What '>' would say of a file the user may not write (root may).
                fail("cannot open output '" + path + "'");
            }
        }
    }

    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    if (stream && major != SF_FORMAT_RAW) {
        if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) || !streamableWav(subtype)) {
            const std::string where = !stdOut_   ? "'" + path + "'"
                                      : appending ? "standard output opened for appending"
                                                  : "a pipe";
            throw ToolError(formatName(major) + ", " + encodingName(subtype) + " cannot be written to " +
                            where +
                            ": its header is finished at the end. Write WAV (--output-format wav) "
                            "or headerless PCM (--output-format raw, or --raw) there, or name an "
                            "OUTPUT file");
        }
        const std::string header = streamWavHeader(subtype, channels, rate);
        if (header.empty()) {
            throw ToolError("a WAV header cannot describe " + std::to_string(channels) +
                            " channels of " + encodingName(subtype) + " at " + std::to_string(rate) +
                            " Hz (more than 4 GB a second)");
        }
        writeAll(fd_, header, name_);
        info.format = SF_FORMAT_RAW | subtype | SF_ENDIAN_LITTLE;
    }
    if (stream) {
        sink_ = std::make_unique<StreamSink>(StreamSink{fd_, 0});
        file_ = sf_open_virtual(&kSinkIo, SFM_WRITE, &info, sink_.get());
        if (!file_) {
            throw ToolError("cannot write to '" + name_ + "': " + sf_strerror(nullptr));
        }
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return;
    }

    if (!stdOut_) openTemporary(path);
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    if (!file_) {
        const std::string why = sf_strerror(nullptr);
        throw ToolError("cannot create output '" + name_ + "': " + why);
    }
    // libsndfile's own float-to-integer path clips rather than wraps.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// A temporary file beside target_, so that rename() replaces it in one step.
void OutputFile::openTemporary(const std::string& path) {
    const fs::path t(target_);
    const fs::path dir = t.has_parent_path() ? t.parent_path() : fs::path(".");
    const std::string base = t.filename().string();
    // The hidden name is the OUTPUT's with a dot before and a suffix after;
    // the OUTPUT's part is shortened where that would pass the folder's
    // limit on a name (mkostemp makes it unique all the same).
    errno = 0;
    long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = errno == 0 ? LONG_MAX : NAME_MAX;  // no limit, or no folder
    const std::string suffix = ".anr-XXXXXX";
    const auto limit = static_cast<size_t>(std::min<long>(nameMax, 4096));
    if (base.size() > limit) {
        errno = ENAMETOOLONG;
        fail("cannot create output '" + path + "'");
    }
    size_t keep = std::min(base.size(), limit > suffix.size() + 1 ? limit - suffix.size() - 1 : 0);
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) {
        --keep;  // not inside a UTF-8 character
    }
    std::string hidden(1, '.');
    hidden.append(base, 0, keep);
    hidden += suffix;
    std::string tmpl = (dir / hidden).string();
    // The signals stay blocked until their handler can find the new file.
    sigset_t cleanup, before;
    sigemptyset(&cleanup);
    for (const int sig : kCleanupSignals) sigaddset(&cleanup, sig);
    sigprocmask(SIG_BLOCK, &cleanup, &before);
    fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
    const int made = errno;
    if (fd_ >= 0 && tmpl.size() < sizeof g_tempPath) {
        std::memcpy(g_tempPath, tmpl.c_str(), tmpl.size() + 1);
        g_haveTemp = 1;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = made;
    if (fd_ < 0) fail("cannot create output '" + path + "'");
    temp_ = tmpl;
    // The new file gets the group, owner (only root can give that) and mode
    // of the old one, as when '>' writes over it, or what a new file gets.
    struct stat old {};
    mode_t mode = 0;
    if (stat(target_.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
        const bool root = geteuid() == 0;
        if ((root && old.st_uid != geteuid()) || old.st_gid != getegid()) {
            const uid_t uid = root ? old.st_uid : static_cast<uid_t>(-1);
            // Someone else's group can only be kept by a member of it.
            if (fchown(fd_, uid, old.st_gid) != 0 && root) {
                fail("cannot give '" + temp_ + "' the owner of '" + name_ + "'");
            }
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd_, mode) != 0) fail("cannot set the mode of '" + temp_ + "'");
}

OutputFile::~OutputFile() { release(); }

void OutputFile::release() noexcept {
    if (file_) sf_close(file_);
    file_ = nullptr;
    if (fd_ >= 0 && !stdOut_) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        g_haveTemp = 0;  // after: a signal in between finds nothing left to remove
        temp_.clear();
    }
}

// Reads errno, so it has to be called directly after the system call that failed.
void OutputFile::fail(const std::string& what) {
    throw ToolError(what + ": " + errnoText(errno));
}

void OutputFile::writePcm(const int16_t* samples, size_t frames) {
    if (frames == 0) return;
    if (intBits_ == 8 || intBits_ == 0) {
        // 8 bits: libsndfile would truncate; round like every other path.
        // Float: libsndfile would write the 16-bit values unscaled.
        doubles_.resize(frames * static_cast<size_t>(channels_));
        for (size_t i = 0; i < doubles_.size(); ++i) doubles_[i] = samples[i] / 32768.0;
        writeNormalised(doubles_.data(), frames);
        return;
    }
    // Exact: 16 bits widen to 24 or 32 by a shift.
    if (sf_writef_short(file_, samples, static_cast<sf_count_t>(frames)) !=
        static_cast<sf_count_t>(frames)) {
        throw ToolError("cannot write '" + name_ + "': " + sf_strerror(file_));
    }
}

// Float encodings: within full scale (the resampler's ringing can pass it).
void OutputFile::writeDoubles(const double* samples, size_t frames) {
    clippedTo1_.resize(frames * static_cast<size_t>(channels_));
    for (size_t i = 0; i < clippedTo1_.size(); ++i) {
        double v = samples[i];
        if (std::isnan(v)) {
            v = 0.0;
            ++clipped_;
        } else if (v > 1.0 || v < -1.0) {
            v = std::clamp(v, -1.0, 1.0);
            ++clipped_;
        }
        clippedTo1_[i] = v;
    }
    if (sf_writef_double(file_, clippedTo1_.data(), static_cast<sf_count_t>(frames)) !=
        static_cast<sf_count_t>(frames)) {
        throw ToolError("cannot write '" + name_ + "': " + sf_strerror(file_));
    }
}

void OutputFile::writeNormalised(const double* samples, size_t frames) {
    if (frames == 0) return;
    if (intBits_ == 0) {
        writeDoubles(samples, frames);
        return;
    }
    // Rounded to the encoding's own width, then placed in the top bits
    // of an int, from which libsndfile takes them exactly.
    const size_t count = frames * static_cast<size_t>(channels_);
    const double scale = std::ldexp(1.0, intBits_ - 1);
    const double top = scale - 1.0;
    const double shift = std::ldexp(1.0, 32 - intBits_);
    ints_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        double q = std::nearbyint(samples[i] * scale);
        if (std::isnan(q)) {
            q = 0.0;
            ++clipped_;
        } else if (q > top) {
            q = top;
            ++clipped_;
        } else if (q < -scale) {
            q = -scale;
            ++clipped_;
        }
        ints_[i] = static_cast<int32_t>(q * shift);
    }
    if (sf_writef_int(file_, ints_.data(), static_cast<sf_count_t>(frames)) !=
        static_cast<sf_count_t>(frames)) {
        throw ToolError("cannot write '" + name_ + "': " + sf_strerror(file_));
    }
}

// The order matters: sf_close completes the header, fsync puts the data on disk, and only then
// does rename() make it visible under the final name. A failure before that leaves temp_ set, so
// the destructor removes the temporary file.
void OutputFile::commit() {
    SNDFILE* f = file_;
    // Cleared before closing so that the destructor does not close the handle a second time if
    // this throws.
    file_ = nullptr;
    if (sf_close(f) != 0) throw ToolError("cannot finish '" + name_ + "'");
    if (temp_.empty()) return;
    if (fsync(fd_) != 0) fail("cannot write '" + name_ + "'");
    const int fd = fd_;
    // The descriptor is given up before close() reports its result, for the same reason.
    fd_ = -1;
    if (close(fd) != 0) fail("cannot write '" + name_ + "'");
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        fail("cannot move the result into '" + name_ + "'");
    }
    // From here the temporary name no longer exists; clearing both records keeps the handler and
    // the destructor from unlinking whatever might take that name later.
    g_haveTemp = 0;
    temp_.clear();
}

}  // namespace anr_tool
