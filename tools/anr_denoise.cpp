// anr-denoise: reduces the background noise in a speech recording through the
// engine's public interface, frame by frame, and writes a file of the same
// rate, format and length as the input.
//
// The engine's output lags its input by one frame. The tool pads the last
// partial frame with zeros, feeds one extra frame of zeros at the end and
// drops the first output frame, so that the output lines up with the input
// sample for sample; the padding is cut off again.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "audio_file.h"
#include "denoise_options.h"
#include "noise_floor.h"
#include "tovra_anr/tovra_anr.h"

namespace anr_tool {
namespace {

namespace fs = std::filesystem;

void printLines(const char* message) {
    const char* line = message;
    while (*line) {
        const char* end = std::strchr(line, '\n');
        const size_t len = end ? static_cast<size_t>(end - line) : std::strlen(line);
        if (len) std::fprintf(stderr, "anr-denoise: %.*s\n", static_cast<int>(len), line);
        line += len + (end ? 1 : 0);
    }
}

std::string fixedText(const char (&text)[64]) { return std::string(text, strnlen(text, 64)); }

void printVersion() {
    const Tovra_ANR_Version* v = nullptr;
    if (Tovra_ipcANR_GetVersion(&v) != TOVRA_ANR_OK || !v) {
        throw ToolError("the engine gave no version record");
    }
    std::printf("anr-denoise %s\n", fixedText(v->versionText).c_str());
}

void refuseSameFile(const std::string& input, const std::string& output) {
    std::error_code ec;
    if (fs::exists(output, ec) && fs::equivalent(input, output, ec)) {
        throw ToolError("OUTPUT '" + output +
                        "' is the input file; write the result to a new file");
    }
}

// Runs the whole input through one engine instance into out; returns the
// number of input frames (the last one possibly partial). The meter sees
// every input frame and the output lined up with it.
int64_t denoise(InputFile& in, SoundFile& out, const Tovra_ANR_Params& params,
                NoiseFloorMeter& meter) {
    uint32_t size = 0;
    if (Tovra_ipcANR_GetSize(&size) != TOVRA_ANR_OK) throw ToolError("the engine gave no size");
    std::vector<unsigned char> memory(size);
    void* handle = nullptr;
    if (const int32_t st = Tovra_ipcANR_Init(&handle, memory.data(), size, &params);
        st != TOVRA_ANR_OK) {
        throw ToolError("the engine could not be set up (code " + std::to_string(st) + ")");
    }

    const size_t frameLen = params.rateFlag ? 160 : 80;
    std::vector<int16_t> frameIn(frameLen);
    std::vector<int16_t> frameOut(frameLen);
    int64_t samplesIn = 0;
    int64_t samplesOut = 0;
    int64_t frames = 0;
    bool atEnd = false;
    bool firstOutput = true;
    // Once the input is exhausted, zero frames push its tail out of the
    // engine's one-frame delay.
    while (!atEnd || samplesOut < samplesIn) {
        const size_t got = atEnd ? 0 : in.file.read(frameIn.data(), frameLen);
        if (got < frameLen) {
            std::fill(frameIn.begin() + static_cast<std::ptrdiff_t>(got), frameIn.end(), 0);
            atEnd = true;
        }
        if (got > 0) {
            ++frames;
            meter.addInputFrame(frameIn.data(), got);
        }
        samplesIn += static_cast<int64_t>(got);
        if (const int32_t st = Tovra_ipcANR_Apply(handle, frameIn.data(), frameOut.data());
            st != TOVRA_ANR_OK) {
            throw ToolError("the engine failed on frame " + std::to_string(frames) + " (code " +
                            std::to_string(st) + ")");
        }
        if (firstOutput) {  // the delay line's initial content, not the input
            firstOutput = false;
            continue;
        }
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(frameLen), samplesIn - samplesOut);
        out.write(frameOut.data(), static_cast<size_t>(n));
        meter.addOutputFrame(frameOut.data(), static_cast<size_t>(n));
        samplesOut += n;
    }
    return frames;
}

int run(int argc, const char* const* argv) {
    const Options options = parseCommandLine(argc, argv);
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        printVersion();
        return 0;
    }

    Tovra_ANR_Params params = buildParams(options);
    checkParams(params, false);  // before touching any file

    InputFile in = openInput(options.input, options.raw, options.rawRate);
    refuseSameFile(options.input, options.output);
    params.rateFlag = in.rate == 16000 ? 1 : 0;
    checkParams(params, true);

    int64_t frames = 0;
    NoiseFloorMeter meter;
    bool created = false;
    try {
        SoundFile out = createOutput(options.output, options.raw, in.rate);
        created = true;
        frames = denoise(in, out, params, meter);
        out.close();
    } catch (...) {
        if (created) {
            std::error_code ec;
            fs::remove(options.output, ec);  // never leave a truncated result behind
        }
        throw;
    }

    std::printf("input:  %s\n", options.input.c_str());
    std::printf("rate:   %d Hz\n", in.rate);
    std::printf("frames: %lld (%d samples each)\n", static_cast<long long>(frames),
                in.rate / 100);
    std::printf("output: %s\n", options.output.c_str());
    // The noise floor over the whole file, and without the first 1.5 s in
    // which the noise estimate and the gains settle, once there is enough
    // left after them.
    if (frames > 0) {
        const NoiseFloorMeter::Floor all = meter.measure();
        std::printf("noise floor: %.1f dBFS in, %.1f dBFS out (quietest tenth, %zu frames)\n",
                    all.inputDbfs, all.outputDbfs, all.frames);
        constexpr size_t kSettleFrames = 150;
        if (meter.frames() >= 2 * kSettleFrames) {
            const NoiseFloorMeter::Floor settled = meter.measure(kSettleFrames);
            std::printf("  after 1.5 s: %.1f dBFS in, %.1f dBFS out (quietest tenth, %zu frames)\n",
                        settled.inputDbfs, settled.outputDbfs, settled.frames);
        }
    }
    return 0;
}

}  // namespace
}  // namespace anr_tool

int main(int argc, char** argv) {
    try {
        return anr_tool::run(argc, argv);
    } catch (const anr_tool::UsageError& e) {
        anr_tool::printLines(e.what());
        std::fputs("Try 'anr-denoise --help'.\n", stderr);
        return 2;
    } catch (const std::exception& e) {
        anr_tool::printLines(e.what());
        return 1;
    }
}
