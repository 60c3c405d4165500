/* SPDX-License-Identifier: BSD-3-Clause */
// Command line of anr-denoise: the option table, parsing into an Options
// record, building the engine's parameter record from the defaults, a preset
// and explicit options, and turning a parameter-check code into a message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tovra_anr/tovra_anr.h"

namespace anr_tool {

// The highest sample rate taken, of a file or of raw input (--rate).
constexpr int kMaxRate = 1000000;

// A fault of the command line itself, such as an unknown option or a value
// out of its range (exit code 2, with a hint to --help).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any other fault: unreadable or unsuitable input, write failure (exit
// code 1).
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One tunable field of Tovra_ANR_Params with its option and valid range.
struct ParamField;

struct ParamSetting {
    const ParamField* field;
    int64_t value;
};

struct Options {
    bool help = false;
    bool version = false;
    bool raw = false;
    bool quiet = false;  // only errors on standard error, no report
    int rawRate = 0;   // --rate, 0 when not given
    std::string outputFormat;  // --output-format, empty for the input's
    int preset = 0;    // 0 keeps the engine's defaults
    std::vector<ParamSetting> settings;  // explicit options, applied after the preset
    std::string input;
    std::string output;
};

// Parses argv. Throws UsageError for unknown options, missing or malformed
// values, a wrong number of file names, and a value that the parameter
// field cannot even hold (with the field's name and range).
Options parseCommandLine(int argc, const char* const* argv);

// The engine's defaults, then the preset, then the explicit options in the
// order given. rateFlag is left at the default; the caller sets it from the
// input's rate.
Tovra_ANR_Params buildParams(const Options& options);

// Runs Tovra_ipcANR_Check and throws UsageError naming the field, its option
// and its valid range when the record is refused (ToolError for rateFlag,
// which the tool sets itself).
void checkParams(const Tovra_ANR_Params& params, bool checkRate);

// The --help text.
std::string usageText();

}  // namespace anr_tool
