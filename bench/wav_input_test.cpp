// SPDX-License-Identifier: BSD-3-Clause
// Tests of the measurement programs' input: the WAV reader on the header
// layouts it must accept and the files it must refuse, and the 2:1
// decimator's pass band, alignment and rejection of what would alias.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "wav_input.h"

namespace {

void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

struct Header {
    uint16_t format = 1;
    uint16_t channels = 1;
    uint16_t bits = 16;
    bool extensible = false;    // 40-byte fmt chunk with a sub-format
    bool oddChunkFirst = false; // an odd-sized chunk (padded) before fmt
};

std::string makeWav(const Header& h, const std::vector<int16_t>& samples, int rate) {
    std::string body = "WAVE";
    if (h.oddChunkFirst) {
        body += "LIST";
        put32(body, 3);
        body += "abc";
        body += '\0';  // pad byte
    }
    body += "fmt ";
    put32(body, h.extensible ? 40 : 16);
    put16(body, h.extensible ? 0xFFFE : h.format);
    put16(body, h.channels);
    put32(body, static_cast<uint32_t>(rate));
    put32(body, static_cast<uint32_t>(rate) * h.channels * h.bits / 8);
    put16(body, static_cast<uint16_t>(h.channels * h.bits / 8));
    put16(body, h.bits);
    if (h.extensible) {
        put16(body, 22);
        put16(body, h.bits);
        put32(body, 4);
        put16(body, h.format);  // first two bytes of the sub-format GUID
        body += std::string(14, '\x01');
    }
    body += "data";
    put32(body, static_cast<uint32_t>(2 * samples.size()));
    for (const int16_t v : samples) put16(body, static_cast<uint16_t>(v));
    std::string file = "RIFF";
    put32(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

class WavFile : public ::testing::Test {
protected:
    std::string write(const std::string& bytes) {
        const auto path = std::filesystem::temp_directory_path() /
                          ("anr_measure_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                           std::to_string(count_++) + ".wav");
        std::ofstream(path, std::ios::binary) << bytes;
        paths_.push_back(path);
        return path.string();
    }
    void TearDown() override {
        for (const auto& p : paths_) std::filesystem::remove(p);
    }

private:
    std::vector<std::filesystem::path> paths_;
    int count_ = 0;
};

TEST_F(WavFile, ReadsEveryAcceptedLayoutSampleForSample) {
    const std::vector<int16_t> samples{0, 1, -1, 32767, -32768, 12345, -2};
    const Header layouts[] = {{}, {.extensible = true}, {.oddChunkFirst = true},
                              {.extensible = true, .oddChunkFirst = true}};
    for (const Header& h : layouts) {
        SCOPED_TRACE("extensible " + std::to_string(h.extensible) + ", odd chunk " + std::to_string(h.oddChunkFirst));
        const auto wav = anr_measure::readWav(write(makeWav(h, samples, 8000)));
        EXPECT_EQ(wav.rate, 8000);
        EXPECT_EQ(wav.samples, samples);
    }
}

TEST_F(WavFile, RefusesWhatIsNotMono16BitPcm) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<int16_t> s(16, 100);
    const Case cases[] = {
        {"stereo", makeWav({.channels = 2}, s, 16000)},
        {"8-bit", makeWav({.bits = 8}, s, 16000)},
        {"float", makeWav({.format = 3, .bits = 32}, s, 16000)},
        {"extensible float", makeWav({.format = 3, .extensible = true}, s, 16000)},
        {"not RIFF", "RIFX" + makeWav({}, s, 16000).substr(4)},
        {"no data chunk", makeWav({}, {}, 16000).substr(0, 36)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write(c.bytes);
        try {
            anr_measure::readWav(path);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(anr_measure::readWav("/nonexistent/anr_measure.wav"), std::runtime_error);
}

std::vector<int16_t> tone(double hz, int rate, size_t n, double amplitude) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
    return v;
}

double rms(const std::vector<int16_t>& v, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += static_cast<double>(v[i]) * v[i];
    return std::sqrt(s / static_cast<double>(to - from));
}

TEST(Decimate, PassesSpeechBandInPlaceAndRejectsWhatWouldAlias) {
    constexpr size_t kN = 16000;
    constexpr size_t kEdge = 100;  // past the filter's reach into the zeros around the signal
    for (const double hz : {200.0, 1000.0, 3000.0}) {
        SCOPED_TRACE(hz);
        const auto in = tone(hz, 16000, kN, 20000);
        const auto out = anr_measure::decimateByTwo(in);
        ASSERT_EQ(out.size(), kN / 2);
        // Gain within 0.1 dB and no delay: out[j] follows in[2j].
        EXPECT_NEAR(20 * std::log10(rms(out, kEdge, out.size() - kEdge) / (20000 / std::sqrt(2.0))), 0.0, 0.1);
        double err = 0;
        for (size_t j = kEdge; j < out.size() - kEdge; ++j) err = std::max(err, std::abs(out[j] - in[2 * j] + 0.0));
        EXPECT_LT(err, 20000 * 0.02);
    }
    for (const double hz : {4200.0, 5000.0, 7000.0}) {
        SCOPED_TRACE(hz);
        const auto out = anr_measure::decimateByTwo(tone(hz, 16000, kN, 20000));
        EXPECT_LT(20 * std::log10(rms(out, kEdge, out.size() - kEdge) / (20000 / std::sqrt(2.0)) + 1e-9), -60.0);
    }
}

}  // namespace
