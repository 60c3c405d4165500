// SPDX-License-Identifier: BSD-3-Clause
// The library as a host framework sees it: loaded with dlopen, the "ANR"
// descriptor found with dlsym and driven through its entries only; and every
// name of the export list resolvable.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tovra_anr/tovra_anr_plugin.h"

namespace {

class Loaded : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = dlopen(ANR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (lib_ != nullptr) dlclose(lib_);
    }
    void *lib_ = nullptr;
};

TEST_F(Loaded, HostRunsAnInstanceThroughTheDescriptor) {
    const auto *desc = static_cast<const AudioWorkHandle *>(dlsym(lib_, "g_Audio_ANR_WorkHandle"));
    ASSERT_NE(desc, nullptr) << dlerror();
    EXPECT_STREQ(desc->name, "ANR");
    for (size_t i = std::strlen("ANR"); i < sizeof desc->name; ++i) EXPECT_EQ(desc->name[i], '\0');
    ASSERT_NE(desc->init, nullptr);
    ASSERT_NE(desc->process, nullptr);
    ASSERT_NE(desc->deinit, nullptr);

    for (const int32_t rate : {8000, 16000}) {
        AnrUserParams user{};
        AnrConfig config{};
        config.mode = 2;
        config.userParams = &user;
        void *handle = nullptr;
        ASSERT_EQ(desc->init(&handle, rate, &config), 0) << rate;
        ASSERT_NE(handle, nullptr);

        const size_t frameLen = static_cast<size_t>(rate / 100);
        std::vector<int16_t> in(4 * frameLen), out(4 * frameLen, 0x5555);
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 733) % 4001 - 2000);
        AudioFrame fin{}, fout{};
        fin.data = in.data();
        fin.byteLength = static_cast<uint32_t>(in.size() * sizeof(int16_t));
        fin.passThrough = 0xFEEDFACEull;
        fout.data = out.data();
        ASSERT_EQ(desc->process(handle, &fin, &fout), 0);
        EXPECT_EQ(fout.byteLength, fin.byteLength);
        EXPECT_EQ(fout.passThrough, 0xFEEDFACEull);
        // The first frame carries only the start-up of the delay line; later
        // frames carry the input one frame late.
        bool nonzero = false;
        for (size_t i = frameLen; i < out.size(); ++i) nonzero |= out[i] != 0;
        EXPECT_TRUE(nonzero);
        EXPECT_EQ(desc->deinit(handle), 0);
    }
}

TEST_F(Loaded, EveryListedNameResolves) {
    std::ifstream list(ANR_EXPORT_LIST);
    ASSERT_TRUE(list.good()) << ANR_EXPORT_LIST;
    std::string name;
    int resolved = 0;
    while (std::getline(list, name)) {
        if (name.empty() || name[0] == '#') continue;
        EXPECT_NE(dlsym(lib_, name.c_str()), nullptr) << "missing export: " << name;
        ++resolved;
    }
    EXPECT_GT(resolved, 0);
    // Internal helpers stay hidden.
    EXPECT_EQ(dlsym(lib_, "_ZN5tovra8pipeline11denormaliseEPKisiPs"), nullptr);
}

}  // namespace
