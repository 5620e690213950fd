// The drone model's dimensions and start values, and its model description
// read back with Python's XML parser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fmu/model/model_interface.hpp"
#include "fmu/model/structure/model_data.hpp"

namespace {

// The first six figures are shared by the three size queries, and 24 and 409 match the sizes of
// the state and parameter vectors that declare_ fills below. The 10 that the first query gives at
// index 6 appears in the longer queries at indices 7 and 8, after an extra 0; the full query is
// the runtime one with two more zeros.
TEST(DroneModel, SizeQueriesAgree) {
    int s[9], r[11], f[13], e[10];
    getModelSizes(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8]);
    getModelSizesRuntime(&r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7], &r[8], &r[9], &r[10]);
    getModelSizesFull(&f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11], &f[12]);
    getModelEventSizes(&e[0], &e[1], &e[2], &e[3], &e[4], &e[5], &e[6], &e[7], &e[8], &e[9]);
    EXPECT_EQ(std::vector<int>(s, s + 9), (std::vector<int>{24, 4, 3, 3, 8457, 409, 10, 0, 0}));
    EXPECT_EQ(std::vector<int>(r, r + 11), (std::vector<int>{24, 4, 3, 3, 8457, 409, 0, 10, 10, 0, 0}));
    EXPECT_EQ(std::vector<int>(f, f + 13), (std::vector<int>{24, 4, 3, 3, 8457, 409, 0, 10, 10, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<int>(e, e + 10), (std::vector<int>{10, 0, 0, 18, 0, 4150, 66, 2, 18, 22}));
    // Every out-parameter may be null, and a call with all of them null must simply return.
    getNonlinearStatistics(nullptr, nullptr, nullptr, nullptr, nullptr);
    int count = 0, extra = 7;
    int* first = nullptr;
    // extra starts at 7 so that reading 0 afterwards proves the call wrote it rather than leaving
    // it alone.
    getNonlinearStatistics(&count, &first, nullptr, nullptr, &extra);
    EXPECT_EQ(count, 2);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(extra, 0);
}

// dp starts filled with the sentinel -7, so every one of the 409 entries must be written by
// declare_. QiErr starts at 5 to show that declare_ does not touch it.
TEST(DroneModel, DeclareWritesTheParameterDefaultsOnly) {
    std::vector<double> dp(409, -7.0);
    int QiErr = 5;
    declare_(nullptr, dp.data(), nullptr, nullptr, &QiErr);
    EXPECT_EQ(QiErr, 5);  // left as the caller set it
    int nonZero = 0;
    for (double v : dp) {
        EXPECT_NE(v, -7.0);
        nonZero += v != 0.0;
    }
    // Of the 409 defaults written, exactly 142 are non-zero.
    EXPECT_EQ(nonZero, 142);
    EXPECT_EQ(dp[0], 9.81);
    EXPECT_EQ(dp[1], 3.986e14);
    EXPECT_EQ(dp[171], 0.01);
    EXPECT_EQ(dp[172], 0.0);
    // Four blocks of six equal defaults start at 229, 279, 329 and 380.
    for (int base : {229, 279, 329, 380}) {
        const double block[6] = {10.0, 0.002, 2.0, 0.004, 0.01, -0.004};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(dp[base + k], block[k]) << base + k;
    }
    // Here x and u hold the sentinel 3.0 and again starts at zero. After the call, x and u are
    // zeroed, and again equals the first dp, so the output does not depend on an earlier call or
    // on what the buffers held.
    std::vector<double> x(24, 3.0), u(3, 3.0), again(409);
    declare_(x.data(), again.data(), u.data(), nullptr, &QiErr);
    EXPECT_EQ(again, dp);  // no state in the routine
    EXPECT_EQ(x, std::vector<double>(24, 0.0));
    EXPECT_EQ(u, std::vector<double>(3, 0.0));
}

TEST(DroneModel, FreshRecordHasItsDefaults) {
    // calloc gives zeroed raw memory rather than a constructed object. runState is set to 9 so
    // that the 0 read afterwards proves initModelData wrote it.
    auto* r = static_cast<ModelInstanceData*>(std::calloc(1, sizeof(ModelInstanceData)));
    r->runState = 9;
    initModelData(r);
    EXPECT_EQ(r->runState, 0);
    EXPECT_EQ(r->homotopyLambda, 1.0);
    EXPECT_EQ(r->homotopyStep, 0.1);
    EXPECT_EQ(r->stepMemoryPreviousTime, -1e33);
    EXPECT_EQ(r->stepMemoryTime, -1e33);
    const double prediction[6] = {1e30, 0, 0, 1.0, 1.0, -1e30};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r->crossingPrediction[k], prediction[k]);
    // resetModelData keeps runState, time and homotopyLambda but clears the discrete pre-values.
    r->runState = 3;
    r->time = 2.0;
    r->discretePreValues[5] = 1.0;
    r->homotopyLambda = 0.5;
    resetModelData(r);
    EXPECT_EQ(r->runState, 3);
    EXPECT_EQ(r->time, 2.0);
    EXPECT_EQ(r->homotopyLambda, 0.5);
    EXPECT_EQ(r->discretePreValues[5], 0.0);
    initModelData(nullptr);  // nothing happens
    std::free(r);
}

// Every start value and value reference of modelDescription.xml, read by
// another XML reader, matches the declaration routine and the encoding of
// value references (index | category << 24 | level << 28).
TEST(DroneModel, ModelDescriptionAgreesWithTheModel) {
    // KRT_PYTHON picks the interpreter, and an empty value counts as unset.
    const char* python = std::getenv("KRT_PYTHON");
    if (!python || !*python) python = "/usr/bin/python3";
    // The probe only checks that the file opens for reading; if it does not, the test is skipped
    // rather than failed.
    if (std::FILE* probe = std::fopen(python, "r"))
        std::fclose(probe);
    else
        GTEST_SKIP() << "no Python at " << python;
    // For each ScalarVariable the script prints five space-separated fields: value reference,
    // causality, start (or "none"), derivative (or "0") and name. Two summary lines follow.
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "vs = r.find('ModelVariables').findall('ScalarVariable')\n"
        "for v in vs:\n"
        "  real = v.find('Real')\n"
        "  print(v.get('valueReference'), v.get('causality'), real.get('start', 'none'), real.get('derivative', '0'), v.get('name'))\n"
        "print('indicators', r.get('numberOfEventIndicators'), r.get('guid'))\n"
        "ms = r.find('ModelStructure')\n"
        "print('outputs', len(ms.find('Outputs')), 'derivatives', len(ms.find('Derivatives')))\n";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Each test writes its script into its own directory, named suite.test.
    const std::filesystem::path dir = std::filesystem::path(KRT_TEST_BINARY_DIR) / "scratch" /
                                      (std::string(test->test_suite_name()) + "." + test->name());
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "read_model_description.py").string();
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    const std::string command = std::string(python) + " " + path + " " + ALTIVEX_XML;
    std::FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<double> x(24, -1), dp(409, -1), u(3, -1);
    int QiErr = 0;
    // declare_ fills x, dp and u with the start values that the description must repeat.
    declare_(x.data(), dp.data(), u.data(), nullptr, &QiErr);
    std::map<int, int> perCategory;
    char line[512];
    int derivativesPointingAtStates = 0;
    std::vector<std::string> tail;
    while (std::fgets(line, sizeof line, p)) {
        unsigned vr = 0;
        char causality[32], start[64], name[256];
        int derivative = 0;
        // The two summary lines begin with a word, so %u fails on them and they land in tail.
        if (std::sscanf(line, "%u %31s %63s %d %255s", &vr, causality, start, &derivative, name) != 5) {
            tail.push_back(line);
            continue;
        }
        // For example, vr = (2 << 28) | (3 << 24) | 5 decodes to index 5, category 3, level 2.
        const unsigned index = vr & 0xFFFFFF, category = (vr >> 24) & 0xF, level = vr >> 28;
        ++perCategory[static_cast<int>(category)];
        // A missing start becomes NaN, and NaN never compares equal, so it fails in the categories
        // that check a value.
        const double value = std::string(start) == "none" ? NAN : std::strtod(start, nullptr);
        switch (category) {
            case 1: EXPECT_EQ(value, dp.at(index)) << name; EXPECT_EQ(level, 0u); break;
            case 2: EXPECT_EQ(value, x.at(index)) << name; EXPECT_EQ(level, 0u); break;
            case 3:
                EXPECT_EQ(level, 2u) << name;
                // The derivative attribute is a 1-based position in the variable list. Derivative
                // k pointing at k + 1 therefore holds only when state k is listed at position k +
                // 1.
                derivativesPointingAtStates += derivative == static_cast<int>(index) + 1;  // states come first
                break;
            case 4: EXPECT_EQ(level, 1u) << name; break;
            case 5: EXPECT_EQ(value, u.at(index)) << name; break;
            default: ADD_FAILURE() << "unexpected category in " << line;
        }
    }
    // pclose returns 0 only when the script exits with status 0.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(perCategory, (std::map<int, int>{{1, 409}, {2, 24}, {3, 24}, {4, 3}, {5, 3}}));
    EXPECT_EQ(derivativesPointingAtStates, 24);
    ASSERT_EQ(tail.size(), 2u);
    // fgets keeps the newline, so the expected lines end with one.
    EXPECT_EQ(tail[0], std::string("indicators 20 ") + modelGuid() + "\n");
    EXPECT_EQ(tail[1], "outputs 3 derivatives 24\n");
    EXPECT_EQ(std::string(modelGuid()), ALTIVEX_GUID);
}

}  // namespace
