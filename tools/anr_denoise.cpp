// SPDX-License-Identifier: BSD-3-Clause
// anr-denoise: reduces the background noise in a speech recording through the
// engine's public interface, frame by frame, and writes a file of the same
// format, rate, channel count and length as the input (or a stream, for
// standard input and output), lined up with it sample for sample.
//
// Each channel goes through an engine instance of its own (ChannelDenoiser),
// resampled to the engine's rate and back when the input has another. The
// input is read 10 ms at a time and every piece of output is written as soon
// as it is ready, so memory stays bounded and a pipe's output starts while
// its input is still coming.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "audio_file.h"
#include "channel_denoiser.h"
#include "denoise_options.h"
#include "noise_floor.h"
#include "output_file.h"
#include "progress.h"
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

bool g_quiet = false;

void warn(const std::string& text) {
    if (!g_quiet) printLines(("warning: " + text).c_str());
}

int engineRateFor(int rate) {
    if (rate == 8000 || rate == 16000) return rate;
    return rate < 16000 ? 8000 : 16000;
}

// Takes the output that every channel has ready (what `ready` gives of each
// channel) and interleaves it into out; returns the number of frames.
template <typename T, typename Ready>
size_t interleaveReady(std::vector<ChannelDenoiser>& channels, std::vector<T>& out, Ready ready) {
    const size_t count = channels.size();
    size_t frames = SIZE_MAX;
    for (ChannelDenoiser& c : channels) frames = std::min(frames, ready(c).size());
    out.resize(frames * count);
    for (size_t ch = 0; ch < count; ++ch) {
        std::vector<T>& o = ready(channels[ch]);
        for (size_t i = 0; i < frames; ++i) out[i * count + ch] = o[i];
        o.erase(o.begin(), o.begin() + static_cast<std::ptrdiff_t>(frames));
    }
    return frames;
}

// Moves the output that every channel has ready into the file.
void writeReady(std::vector<ChannelDenoiser>& channels, OutputFile& out,
                std::vector<int16_t>& pcm, std::vector<double>& normalised) {
    if (!channels.front().resampling()) {
        const size_t frames = interleaveReady(
            channels, pcm, [](ChannelDenoiser& c) -> std::vector<int16_t>& { return c.pcmOutput(); });
        out.writePcm(pcm.data(), frames);
    } else {
        const size_t frames = interleaveReady(
            channels, normalised, [](ChannelDenoiser& c) -> std::vector<double>& { return c.output(); });
        out.writeNormalised(normalised.data(), frames);
    }
}

struct RunFigures {
    int64_t inputFrames = 0;   // per channel, at the input's rate
    int64_t engineFrames = 0;  // of the first channel, holding input
    int64_t clippedIn = 0;     // on the way to 16 bits
    double seconds = 0.0;
    double realTime = 0.0;
};

// Streams the whole input through one ChannelDenoiser per channel into out.
RunFigures denoise(InputFile& in, OutputFile& out, const Tovra_ANR_Params& params,
                   int engineRate, NoiseFloorMeter& meter) {
    const int rate = in.info.samplerate;
    const auto count = static_cast<size_t>(in.info.channels);
    std::vector<ChannelDenoiser> channels;
    channels.reserve(count);
    for (size_t ch = 0; ch < count; ++ch) {
        channels.emplace_back(rate, engineRate, params, ch == 0 ? &meter : nullptr);
    }
    // 16-bit input at the engine's rate is handed over as it is.
    const bool direct =
        rate == engineRate && (in.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    const size_t chunk = (static_cast<size_t>(rate) + 99) / 100;  // 10 ms; rate is 1..kMaxRate
    std::vector<int16_t> pcmIn(direct ? chunk * count : 0);
    std::vector<double> normIn(direct ? 0 : chunk * count);
    std::vector<int16_t> pcmChannel(direct ? chunk : 0);
    std::vector<double> normChannel(direct ? 0 : chunk);
    std::vector<int16_t> pcmOut;
    std::vector<double> normOut;

    // SF_COUNT_MAX: a file whose length libsndfile does not know (an Ogg file without its end).
    const int64_t known = in.stream || in.info.frames >= SF_COUNT_MAX ? 0 : in.info.frames;
    Progress progress(known, rate, !g_quiet);
    RunFigures fig;
    for (;;) {
        const size_t got =
            direct ? in.file.readPcm(pcmIn.data(), chunk) : in.file.readNormalised(normIn.data(), chunk);
        for (size_t ch = 0; ch < count && got > 0; ++ch) {
            if (direct) {
                for (size_t i = 0; i < got; ++i) pcmChannel[i] = pcmIn[i * count + ch];
                channels[ch].pushPcm(pcmChannel.data(), got);
            } else {
                for (size_t i = 0; i < got; ++i) normChannel[i] = normIn[i * count + ch];
                channels[ch].pushNormalised(normChannel.data(), got);
            }
        }
        fig.inputFrames += static_cast<int64_t>(got);
        writeReady(channels, out, pcmOut, normOut);
        progress.update(fig.inputFrames);
        if (got < chunk) break;
    }
    for (ChannelDenoiser& c : channels) c.finish();
    writeReady(channels, out, pcmOut, normOut);
    progress.finish(fig.inputFrames);

    fig.engineFrames = channels.front().engineFrames();
    for (const ChannelDenoiser& c : channels) fig.clippedIn += c.clippedSamples();
    fig.seconds = progress.elapsed();
    fig.realTime = progress.realTimeFactor(fig.inputFrames);
    return fig;
}

void report(FILE* to, const Options& options, const InputFile& in, int engineRate,
            const RunFigures& fig, const NoiseFloorMeter& meter) {
    const int rate = in.info.samplerate;
    std::fprintf(to, "input:  %s\n", options.input.c_str());
    std::fprintf(to, "format: %s, %s, %d channel%s\n",
                 formatName(in.info.format & SF_FORMAT_TYPEMASK).c_str(),
                 encodingName(in.info.format & SF_FORMAT_SUBMASK).c_str(), in.info.channels,
                 in.info.channels == 1 ? "" : "s");
    if (rate == engineRate) {
        std::fprintf(to, "rate:   %d Hz\n", rate);
    } else {
        std::fprintf(to, "rate:   %d Hz, resampled to %d Hz for the engine and back\n", rate,
                     engineRate);
    }
    std::fprintf(to, "frames: %lld (%d samples each)\n", static_cast<long long>(fig.engineFrames),
                 engineRate / 100);
    std::fprintf(to, "output: %s\n", options.output.c_str());
    // The noise floor over the whole file, and without the first 1.5 s in
    // which the noise estimate and the gains settle, once there is enough
    // left after them.
    if (fig.engineFrames > 0) {
        const NoiseFloorMeter::Floor all = meter.measure();
        std::fprintf(to, "noise floor: %.1f dBFS in, %.1f dBFS out (quietest tenth, %zu frames)\n",
                     all.inputDbfs, all.outputDbfs, all.frames);
        if (meter.frames() >= 2 * meter.settleFrames()) {
            const NoiseFloorMeter::Floor settled = meter.measureSettled();
            std::fprintf(to,
                         "  after 1.5 s: %.1f dBFS in, %.1f dBFS out (quietest tenth, %zu frames)\n",
                         settled.inputDbfs, settled.outputDbfs, settled.frames);
        }
        if (in.info.channels > 1) std::fprintf(to, "  (of the first channel)\n");
    }
    std::fprintf(to, "time:   %.2f s, %.0fx real time\n", fig.seconds, fig.realTime);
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
    g_quiet = options.quiet;

    // Everything the command line alone decides, before touching any file.
    Tovra_ANR_Params params = buildParams(options);
    checkParams(params, false);
    checkOutputFormatChoice(options.outputFormat);

    InputFile in = openInput(options.input, options.raw, options.rawRate, warn);
    if (options.input != "-" && options.output != "-") refuseSameFile(options.input, options.output);
    const int rate = in.info.samplerate;
    const int engineRate = engineRateFor(rate);
    params.rateFlag = engineRate == 16000 ? 1 : 0;
    checkParams(params, true);
    const int format = outputFormat(options.outputFormat, in.info.format, in.info.channels, rate);

    NoiseFloorMeter meter(150);  // 1.5 s
    OutputFile out(options.output, format, in.info.channels, rate);
    const RunFigures fig = denoise(in, out, params, engineRate, meter);
    out.commit();

    if (const std::string shortfall = inputShortfall(in, fig.inputFrames); !shortfall.empty()) {
        warn(shortfall);
    }
    if (fig.clippedIn > 0) {
        warn(std::to_string(fig.clippedIn) + " samples clipped converting to 16 bits for the engine");
    }
    if (out.clippedSamples() > 0) {
        warn(std::to_string(out.clippedSamples()) + " samples clipped at the output's full scale");
    }
    if (!options.quiet) report(out.toStandardOutput() ? stderr : stdout, options, in, engineRate, fig, meter);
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
