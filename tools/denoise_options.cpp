// SPDX-License-Identifier: BSD-3-Clause
// Command line of anr-denoise; see denoise_options.h.
//
// Every tunable field of the parameter record has one row in kFields: its
// option, its name in the record, the range the engine accepts and the range
// its type can hold. A value outside the type's range is refused here (the
// engine could not even be asked); every other value goes into the record and
// the engine's own check decides, so the tool never disagrees with it.
#include "denoise_options.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace anr_tool {

struct ParamField {
    const char* option;  // without the leading "--"
    const char* name;    // the field of Tovra_ANR_Params
    bool isSwitch;       // on/off rather than a number
    int64_t min, max;    // what the engine accepts
    int64_t holdMin, holdMax;  // what the field's type can hold
    const char* unit;
    int32_t status;      // the code Tovra_ipcANR_Check gives for this field
    const char* help;
    void (*store)(Tovra_ANR_Params&, int64_t);
    int64_t (*load)(const Tovra_ANR_Params&);
};

namespace {

constexpr ParamField kFields[] = {
    {"hpf", "hpfEnable", true, 0, 1, 0, 255, "", TOVRA_ANR_ERR_HPF_ENABLE,
     "high-pass pre-filter",
     [](Tovra_ANR_Params& p, int64_t v) { p.hpfEnable = static_cast<uint8_t>(v); },
     [](const Tovra_ANR_Params& p) -> int64_t { return p.hpfEnable; }},
    {"max-atten-db", "maxAttenDb", false, 0, 25, 0, 65535, " dB", TOVRA_ANR_ERR_MAX_ATTEN,
     "deepest attenuation per band",
     [](Tovra_ANR_Params& p, int64_t v) { p.maxAttenDb = static_cast<uint16_t>(v); },
     [](const Tovra_ANR_Params& p) -> int64_t { return p.maxAttenDb; }},
    {"low-band-snr-scale", "lowBandSnrScale", false, 16384, 32767, -32768, 32767, "",
     TOVRA_ANR_ERR_LOW_BAND_SCALE, "Q15 weight of the SNR of bands 0..4",
     [](Tovra_ANR_Params& p, int64_t v) { p.lowBandSnrScale = static_cast<int16_t>(v); },
     [](const Tovra_ANR_Params& p) -> int64_t { return p.lowBandSnrScale; }},
    {"vad-threshold-db", "vadThresholdDb", false, 10, 30, 0, 65535, " dB",
     TOVRA_ANR_ERR_VAD_THRESHOLD, "level threshold of the voice detector",
     [](Tovra_ANR_Params& p, int64_t v) { p.vadThresholdDb = static_cast<uint16_t>(v); },
     [](const Tovra_ANR_Params& p) -> int64_t { return p.vadThresholdDb; }},
    {"subband-vad-bias", "subbandVadBias", false, 0, 1024, 0, 65535, "",
     TOVRA_ANR_ERR_SUBBAND_BIAS, "drift added to the sub-band noise floors",
     [](Tovra_ANR_Params& p, int64_t v) { p.subbandVadBias = static_cast<uint16_t>(v); },
     [](const Tovra_ANR_Params& p) -> int64_t { return p.subbandVadBias; }},
    {"high-band-noise-slope", "highBandNoiseSlope", false, 0, 24567, 0, 65535, "",
     TOVRA_ANR_ERR_HIGH_BAND_SLOPE, "noise over-estimate of the upper bands",
     [](Tovra_ANR_Params& p, int64_t v) { p.highBandNoiseSlope = static_cast<uint16_t>(v); },
     [](const Tovra_ANR_Params& p) -> int64_t { return p.highBandNoiseSlope; }},
    {"high-band-atten-slope", "highBandAttenSlope", false, 0, 32767, -32768, 32767, "",
     TOVRA_ANR_ERR_HIGH_BAND_SLOPE, "extra attenuation of the upper bands",
     [](Tovra_ANR_Params& p, int64_t v) { p.highBandAttenSlope = static_cast<int16_t>(v); },
     [](const Tovra_ANR_Params& p) -> int64_t { return p.highBandAttenSlope; }},
    {"tonal-hold", "tonalVadEnable", true, 0, 1, 0, 255, "", TOVRA_ANR_ERR_TONAL_ENABLE,
     "tonal hold of the voice detector",
     [](Tovra_ANR_Params& p, int64_t v) { p.tonalVadEnable = static_cast<uint8_t>(v); },
     [](const Tovra_ANR_Params& p) -> int64_t { return p.tonalVadEnable; }},
};

std::string rangeText(const ParamField& f) {
    if (f.isSwitch) return "on or off";
    return std::to_string(f.min) + ".." + std::to_string(f.max) + f.unit;
}

std::string valueText(const ParamField& f, int64_t v) {
    if (f.isSwitch && (v == 0 || v == 1)) return v ? "on" : "off";
    return std::to_string(v);
}

[[noreturn]] void refuseValue(const ParamField& f, int64_t v) {
    throw UsageError(std::string(f.name) + " (--" + f.option + ") must be " + rangeText(f) +
                    ", got " + valueText(f, v));
}

bool parseInteger(std::string_view text, int64_t& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

int64_t parseFieldValue(const ParamField& f, std::string_view text) {
    if (f.isSwitch) {
        if (text == "on" || text == "1") return 1;
        if (text == "off" || text == "0") return 0;
        throw UsageError("--" + std::string(f.option) + " takes on or off, got '" +
                         std::string(text) + "'");
    }
    int64_t v = 0;
    if (!parseInteger(text, v)) {
        throw UsageError("--" + std::string(f.option) + " takes a whole number (" + rangeText(f) +
                         "), got '" + std::string(text) + "'");
    }
    if (v < f.holdMin || v > f.holdMax) refuseValue(f, v);
    return v;
}

const ParamField* findField(std::string_view option) {
    for (const ParamField& f : kFields) {
        if (option == f.option) return &f;
    }
    return nullptr;
}

}  // namespace

Options parseCommandLine(int argc, const char* const* argv) {
    Options o;
    std::vector<std::string> files;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
            files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            continue;
        }
        if (arg == "-q") {
            o.quiet = true;
            continue;
        }
        if (arg.substr(0, 2) != "--") throw UsageError("unknown option '" + std::string(arg) + "'");

        std::string_view name = arg.substr(2);
        std::string_view inlineValue;
        bool hasInlineValue = false;
        if (const size_t eq = name.find('='); eq != std::string_view::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasInlineValue = true;
        }
        if (name == "help" || name == "version" || name == "raw" || name == "quiet") {
            if (hasInlineValue) {
                throw UsageError("--" + std::string(name) + " takes no value, got '" +
                                 std::string(arg) + "'");
            }
            (name == "help"    ? o.help
             : name == "raw"   ? o.raw
             : name == "quiet" ? o.quiet
                               : o.version) = true;
            continue;
        }

        const ParamField* field = findField(name);
        if (!field && name != "rate" && name != "preset" && name != "output-format") {
            throw UsageError("unknown option '--" + std::string(name) + "'");
        }
        std::string_view value = inlineValue;
        if (!hasInlineValue) {
            if (i + 1 >= argc) throw UsageError("--" + std::string(name) + " needs a value");
            value = argv[++i];
        }

        if (field) {
            o.settings.push_back({field, parseFieldValue(*field, value)});
        } else if (name == "output-format") {
            if (value.empty()) throw UsageError("--output-format needs a value");
            o.outputFormat = std::string(value);
        } else if (name == "rate") {
            int64_t rate = 0;
            if (!parseInteger(value, rate) || rate <= 0 || rate > kMaxRate) {
                throw UsageError("--rate takes a sample rate in Hz (1.." + std::to_string(kMaxRate) + "), got '" +
                                 std::string(value) + "'");
            }
            o.rawRate = static_cast<int>(rate);
        } else {
            int64_t preset = -1;
            if (!parseInteger(value, preset) || preset < 0 || preset > 2) {
                throw UsageError("--preset must be 0, 1 or 2, got '" + std::string(value) + "'");
            }
            o.preset = static_cast<int>(preset);
        }
    }

    if (o.help || o.version) return o;
    if (o.raw && o.rawRate == 0) throw UsageError("--raw needs --rate HZ, e.g. --rate 16000");
    if (!o.raw && o.rawRate != 0) {
        throw UsageError("--rate is only for --raw input; a sound file carries its own rate");
    }
    if (files.size() != 2) {
        throw UsageError(files.size() < 2 ? "needs an INPUT and an OUTPUT file"
                                          : "takes one INPUT and one OUTPUT file, got " +
                                                std::to_string(files.size()) + " file names");
    }
    o.input = files[0];
    o.output = files[1];
    return o;
}

Tovra_ANR_Params buildParams(const Options& options) {
    Tovra_ANR_Params p = g_stTovra_ANR_Params;
    // The plug-in wrapper's presets: 1 for light, 2 for medium reduction.
    if (options.preset == 1) {
        p.maxAttenDb = 8;
        p.tonalVadEnable = 1;
    } else if (options.preset == 2) {
        p.maxAttenDb = 15;
        p.tonalVadEnable = 0;
    }
    for (const ParamSetting& s : options.settings) s.field->store(p, s.value);
    return p;
}

void checkParams(const Tovra_ANR_Params& params, bool checkRate) {
    const int32_t status = Tovra_ipcANR_Check(&params, checkRate ? 1 : 0);
    if (status == TOVRA_ANR_OK) return;
    if (status == TOVRA_ANR_ERR_RATE_FLAG) {
        throw ToolError("rateFlag must be 0 (8000 Hz) or 1 (16000 Hz), got " +
                        std::to_string(params.rateFlag));
    }
    // One code can stand for several fields: name the one that is out of range.
    const ParamField* first = nullptr;
    for (const ParamField& f : kFields) {
        if (f.status != status) continue;
        const int64_t v = f.load(params);
        if (v < f.min || v > f.max) refuseValue(f, v);
        if (!first) first = &f;
    }
    if (first) refuseValue(*first, first->load(params));
    throw ToolError("the engine refused the parameters (code " + std::to_string(status) + ")");
}

std::string usageText() {
    const Tovra_ANR_Params& d = g_stTovra_ANR_Params;
    std::string text =
        "Usage: anr-denoise [options] INPUT OUTPUT\n"
        "\n"
        "Reduces the background noise in speech. INPUT is any sound file that libsndfile\n"
        "reads (WAV, FLAC, AIFF, OGG, ...; integer or float samples, any channel count\n"
        "and rate), or raw 16-bit native-endian mono PCM with --raw. Each channel has an\n"
        "engine of its own; rates other than 8000 and 16000 Hz are resampled to 16000 Hz\n"
        "(8000 Hz below 16000) and back. OUTPUT gets the input's format, rate, channels\n"
        "and length, lined up with the input sample for sample; it is written beside its\n"
        "place and moved there only when the run succeeded. '-' is standard input or\n"
        "output (WAV to a pipe has a length-unknown header); a file named '-' is './-'.\n"
        "\n"
        "Input and output:\n"
        "  --raw                        INPUT is headerless PCM; OUTPUT is written the same way\n"
        "  --rate HZ                    sample rate of raw input\n"
        "  --output-format C[:E]        OUTPUT's container C (wav, flac, aiff, au, caf, w64,\n"
        "                               rf64, ogg, raw) and encoding E (s8, u8, s16, s24, s32,\n"
        "                               f32, f64, ulaw, alaw, vorbis); default: the input's\n"
        "  -q, --quiet                  print nothing but errors\n"
        "\n"
        "Tuning (an option given explicitly overrides the preset):\n"
        "  --preset N                   0: the defaults; 1: max-atten-db 8, tonal hold on;\n"
        "                               2: max-atten-db 15, tonal hold off\n";
    for (const ParamField& f : kFields) {
        std::string left = std::string("  --") + f.option + (f.isSwitch ? " on|off" : " N");
        left.resize(31, ' ');
        std::string right = std::string(f.help);
        if (!f.isSwitch) right += ", " + rangeText(f);
        right += " (default " + valueText(f, f.load(d)) + ")";
        text += left + right + "\n";
    }
    text +=
        "\n"
        "  -h, --help                   show this text\n"
        "  --version                    show the engine version\n"
        "\n"
        "Without --quiet, a report goes to standard output (to standard error when OUTPUT\n"
        "is '-'), and on a terminal a progress line for inputs longer than a minute.\n";
    return text;
}

}  // namespace anr_tool
