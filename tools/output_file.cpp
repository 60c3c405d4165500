// Audio output of anr-denoise; see output_file.h.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

// Signal actions belong to the whole process, so they are set up once, however many OutputFile
// objects are created.
void installCleanupOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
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

// Exact, case-sensitive search. The error lists every name in the table, so a new row shows up
// there by itself; "wav:" with nothing after the colon fails here as an unknown encoding ''.
template <size_t N>
int lookUp(const Name (&table)[N], const std::string& name, const char* what) {
    for (const Name& n : table) {
        if (name == n.name) return n.format;
    }
    std::string known;
    for (const Name& n : table) known += std::string(known.empty() ? "" : ", ") + n.name;
    throw ToolError("--output-format: unknown " + std::string(what) + " '" + name + "' (" + known +
                    ")");
}

// Asks libsndfile whether the combination is valid without opening anything, so outputFormat can
// try one and fall back.
bool writable(int format, int channels, int rate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    return sf_format_check(&info) != 0;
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

}  // namespace

// An empty choice keeps the input's format whole, byte order included. Otherwise "flac:s24" sets
// both parts and "flac" only the container. Either way the result is checked before it is
// returned, so the caller gets a format that libsndfile accepts for these channels and this rate.
int outputFormat(const std::string& choice, int inputFormat, int channels, int rate) {
    int format = inputFormat;
    if (!choice.empty()) {
        const size_t colon = choice.find(':');
        const int major = lookUp(kContainers, choice.substr(0, colon), "container");
        int subtype = 0;
        if (colon != std::string::npos) {
            subtype = lookUp(kEncodings, choice.substr(colon + 1), "encoding");
        } else {
            // Without a named encoding the input's own is kept if the new container can hold it.
            // Float input stays float in WAV, but FLAC has no float encoding and gets 16-bit PCM;
            // Ogg falls back to Vorbis.
            const int keep = inputFormat & SF_FORMAT_SUBMASK;
            subtype = writable(major | keep, channels, rate) ? keep
                      : major == SF_FORMAT_OGG            ? SF_FORMAT_VORBIS
                                                          : SF_FORMAT_PCM_16;
        }
        format = major | subtype | (major == SF_FORMAT_RAW ? SF_ENDIAN_CPU : 0);
    }
    if (!writable(format, channels, rate)) {
        throw ToolError("cannot write " + encodingName(format & SF_FORMAT_SUBMASK) + " in the " +
                        formatName(format & SF_FORMAT_TYPEMASK) + " format with " +
                        std::to_string(channels) + " channels at " + std::to_string(rate) +
                        " Hz; choose another with --output-format");
    }
    return format;
}

// Sorts OUTPUT into one of three ways of writing: a stream (a pipe or device) through StreamSink,
// standard output redirected to a fresh regular file, written in place, or a named file, written
// to a temporary that commit() renames. Only the last one sets temp_, which commit() and the
// destructor use to tell them apart.
OutputFile::OutputFile(const std::string& path, int format, int channels, int rate)
    : stdOut_(path == "-"), name_(stdOut_ ? "standard output" : path), channels_(channels),
      intBits_(integerBits(format & SF_FORMAT_SUBMASK)) {
    installCleanupOnce();
    bool stream = false;
    if (stdOut_) {
        fd_ = STDOUT_FILENO;
        if (isatty(fd_)) {
            throw ToolError("standard output is a terminal; send the audio to a file or a pipe");
        }
        struct stat st {};
        // Redirected to a file from its start: libsndfile can go back and
        // finish the header. Anything else is a stream.
        stream = !(fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd_, 0, SEEK_CUR) == 0);
    } else {
        std::error_code ec;
        target_ = path;
        // rename() would replace the link itself and leave the file it points to unchanged, so the
        // link is resolved first.
        if (fs::is_symlink(fs::symlink_status(path, ec))) {
            target_ = fs::weakly_canonical(path, ec).string();  // replace what the link names
            if (ec) target_ = path;
        }
        const fs::file_status st = fs::status(target_, ec);
        if (fs::is_directory(st)) throw ToolError("OUTPUT '" + path + "' is a directory");
        // A device or named pipe is opened in place, because a rename would put a regular file
        // where the node was.
        if (fs::exists(st) && !fs::is_regular_file(st)) {
            fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) throw ToolError("cannot open output '" + path + "': " + errnoText(errno));
            stream = true;
        }
    }

    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    const int major = format & SF_FORMAT_TYPEMASK;
    const int subtype = format & SF_FORMAT_SUBMASK;
    // A stream cannot be rewound to fill in lengths, so only headerless data, or WAV with a header
    // composed in advance, can go there.
    if (stream && major != SF_FORMAT_RAW) {
        if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) || !streamableWav(subtype)) {
            // The destructor does not run for an object whose constructor throws, so the
            // descriptor opened above is closed by hand.
            if (!stdOut_) close(fd_);
            fd_ = -1;
            throw ToolError(formatName(major) + ", " + encodingName(subtype) + " cannot be written to " +
                            (stdOut_ ? "a pipe" : "'" + path + "'") +
                            ": its header is finished at the end. Write WAV (--output-format wav) "
                            "or headerless PCM (--output-format raw, or --raw) there, or name an "
                            "OUTPUT file");
        }
        // The header goes out first and libsndfile then adds only the samples. To it the data is
        // raw, in little-endian order because that is how WAV stores samples.
        writeAll(fd_, streamWavHeader(subtype, channels, rate), name_);
        info.format = SF_FORMAT_RAW | subtype | SF_ENDIAN_LITTLE;
    }
    if (stream) {
        // Allocated on the heap because libsndfile keeps the pointer for every later write. The
        // count starts at 0 even after a WAV header, so libsndfile sees a stream that begins with
        // its own first byte.
        sink_ = std::make_unique<StreamSink>(StreamSink{fd_, 0});
        file_ = sf_open_virtual(&kSinkIo, SFM_WRITE, &info, sink_.get());
        if (!file_) {
            throw ToolError("cannot write to '" + name_ + "': " + sf_strerror(nullptr));
        }
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return;
    }

    if (!stdOut_) {
        // A temporary file beside OUTPUT, so that rename() replaces it in one step.
        const fs::path t(target_);
        const fs::path dir = t.has_parent_path() ? t.parent_path() : fs::path(".");
        std::string hidden = t.filename().string();
        // "out.wav" becomes ".out.wav.anr-XXXXXX", and mkostemp replaces the six X with a unique
        // ending. The same directory also means the same file system, without which rename()
        // fails.
        hidden.insert(hidden.begin(), '.');
        hidden += ".anr-XXXXXX";
        std::string tmpl = (dir / hidden).string();
        fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd_ < 0) throw ToolError("cannot create output '" + path + "': " + errnoText(errno));
        temp_ = tmpl;
        // A path too long for the buffer is not registered with the signal handler; it must not be
        // cut short, as the handler would then unlink another name.
        if (temp_.size() < sizeof g_tempPath) {
            std::memcpy(g_tempPath, temp_.c_str(), temp_.size() + 1);
            g_haveTemp = 1;
        }
        // The new file gets the mode the old one had, or what a new file gets.
        struct stat old {};
        mode_t mode = 0;
        if (stat(target_.c_str(), &old) == 0) {
            mode = old.st_mode & 07777;
        } else {
            // The mask can only be read by setting it, so it is put back at once. A mask of 022
            // gives mode 0644.
            const mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        if (fchmod(fd_, mode) != 0) fail("cannot set the mode of '" + temp_ + "'");
    }

    // SF_FALSE leaves the descriptor open after sf_close, since commit() still has to fsync it.
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    if (!file_) {
        const std::string why = sf_strerror(nullptr);
        throw ToolError("cannot create output '" + name_ + "': " + why);
    }
    // libsndfile's own float-to-integer path clips rather than wraps.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// Without a successful commit() the temporary file is removed and OUTPUT keeps its old content.
// sf_close comes first because it may still write through the descriptor and, for a stream,
// through sink_.
OutputFile::~OutputFile() {
    if (file_) sf_close(file_);
    if (fd_ >= 0 && !stdOut_) close(fd_);
    if (!temp_.empty()) {
        g_haveTemp = 0;
        unlink(temp_.c_str());
    }
}

// Reads errno, so it has to be called directly after the system call that failed.
void OutputFile::fail(const std::string& what) {
    throw ToolError(what + ": " + errnoText(errno));
}

void OutputFile::writePcm(const int16_t* samples, size_t frames) {
    if (frames == 0) return;
    if (intBits_ == 8) {  // libsndfile would truncate; round like every other path
        std::vector<double> v(frames * static_cast<size_t>(channels_));
        // A sample of 200 is 0.78 of an 8-bit step and becomes 1, where dropping the low byte
        // would give 0. Samples from 32640 up round to 128 and are clipped to 127, which adds to
        // clipped_.
        for (size_t i = 0; i < v.size(); ++i) v[i] = samples[i] / 32768.0;
        writeNormalised(v.data(), frames);
        return;
    }
    // Exact: 16 bits widen to 24 or 32 by a shift, and to float by 1/32768.
    if (sf_writef_short(file_, samples, static_cast<sf_count_t>(frames)) !=
        static_cast<sf_count_t>(frames)) {
        throw ToolError("cannot write '" + name_ + "': " + sf_strerror(file_));
    }
}

// Takes interleaved samples with full scale at 1.0; frames counts one sample per channel.
void OutputFile::writeNormalised(const double* samples, size_t frames) {
    if (frames == 0) return;
    const size_t count = frames * static_cast<size_t>(channels_);
    sf_count_t written = 0;
    if (intBits_ == 0) {
        written = sf_writef_double(file_, samples, static_cast<sf_count_t>(frames));
    } else {
        // Rounded to the encoding's own width, then placed in the top bits
        // of an int, from which libsndfile takes them exactly.
        const double scale = std::ldexp(1.0, intBits_ - 1);
        // For 16 bits scale is 32768, top 32767 and shift 65536, so 0.5 becomes 16384 and is
        // stored as 1073741824. The negative side reaches one step further than the positive.
        const double top = scale - 1.0;
        const double shift = std::ldexp(1.0, 32 - intBits_);
        ints_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            double q = std::nearbyint(samples[i] * scale);
            // NaN fails both comparisons below, and converting it to an integer is undefined, so
            // it is replaced by silence and counted as clipped.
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
        written = sf_writef_int(file_, ints_.data(), static_cast<sf_count_t>(frames));
    }
    if (written != static_cast<sf_count_t>(frames)) {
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
