/* SPDX-License-Identifier: BSD-3-Clause */
// Checks of the plug-in wrapper's error reports: the captured text must be
// exactly one report (escape sequences, two blanks and all), and its line
// number must name the reporting statement in interface/plugin_wrapper.cpp.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace plugin_test {

struct ExpectedReport {
    std::string entry;                  // "KV_ANR_Init" or "KV_ANR_Process"
    std::string text;                   // the text as printed
    std::optional<int32_t> engineCode;  // the "ERROR ID" line, when an engine call failed
    // What the reporting line must contain besides the report macro; empty
    // means the text itself as written in C source (line feeds as \n).
    std::string sourceFragment;
};

// Makes escape sequences and line feeds readable in failure messages.
inline std::string visible(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '\x1b') out += "\\e";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

inline std::string asSourceLiteral(const std::string& s) {
    std::string out;
    for (const char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Lines of the wrapper's source, numbered from 1 (entry 0 is empty).
inline const std::vector<std::string>& wrapperSource() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> v(1);
        const std::string root = anr_test::sourceDir();
        if (root.empty()) return v;
        std::ifstream in(root + "/interface/plugin_wrapper.cpp");
        for (std::string line; std::getline(in, line);) v.push_back(line);
        return v;
    }();
    return lines;
}

// Compares a captured report with the expected one; on success *lineOut
// receives the reported line number.
inline ::testing::AssertionResult isReport(const std::string& captured, const ExpectedReport& e,
                                           int* lineOut = nullptr) {
    const std::string prefix = "\n\n\x1b[40m\x1b[31m\x1b[1m**Err In " + e.entry + "-";
    if (captured.compare(0, prefix.size(), prefix) != 0) {
        return ::testing::AssertionFailure()
               << "no report of " << e.entry << " at the start of \"" << visible(captured) << "\"";
    }
    size_t end = prefix.size();
    while (end < captured.size() && std::isdigit(static_cast<unsigned char>(captured[end]))) ++end;
    if (end == prefix.size() || end - prefix.size() > 6) {
        return ::testing::AssertionFailure() << "no line number in \"" << visible(captured) << "\"";
    }
    const int line = std::stoi(captured.substr(prefix.size(), end - prefix.size()));

    const std::string masked = prefix + "<line>" + captured.substr(end);
    std::string expected = prefix + "<line>:  " + e.text + "**\x1b[0m\n\n";
    if (e.engineCode) expected += "ERROR ID: " + std::to_string(*e.engineCode) + "\n";
    if (masked != expected) {
        return ::testing::AssertionFailure() << "report differs:\n  actual   \"" << visible(masked)
                                             << "\"\n  expected \"" << visible(expected) << "\"";
    }

    const auto& src = wrapperSource();
    if (src.size() <= 1) {
        return ::testing::AssertionFailure()
               << "cannot read interface/plugin_wrapper.cpp (ANR_SOURCE_DIR=\""
               << anr_test::sourceDir() << "\"; run through ctest)";
    }
    if (line <= 0 || static_cast<size_t>(line) >= src.size()) {
        return ::testing::AssertionFailure() << "line " << line << " is outside the wrapper source";
    }
    const std::string fragment = e.sourceFragment.empty() ? asSourceLiteral(e.text) : e.sourceFragment;
    const std::string& stmt = src[static_cast<size_t>(line)];
    if (stmt.find("ANR_REPORT") == std::string::npos || stmt.find(fragment) == std::string::npos) {
        return ::testing::AssertionFailure() << "line " << line << " \"" << stmt
                                             << "\" is not the report of \"" << fragment << "\"";
    }
    if (lineOut) *lineOut = line;
    return ::testing::AssertionSuccess();
}

}  // namespace plugin_test
