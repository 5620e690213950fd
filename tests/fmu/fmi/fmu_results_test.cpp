// Internal result generation, switched on the way only tests do (the
// instance's flag set before initialisation): model-exchange and
// co-simulation runs of the oscillator write a trajectory file that the
// run-time's trajectory reader and scipy read back with the instance's
// values; a host that goes back drops the later samples; set-up failures
// (memory, a path that is not a regular file) skip the results and leave
// nothing behind.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fmu/fmi/fmu_results.hpp"
#include "runtime/base/trajectory.hpp"
#include "tests/fmu/fmi/frame_fixture.hpp"
#include "tests/runtime/base/file_test_support.hpp"

namespace {

using fmitest::CountingAllocator;

// The instance's values in the file's order: x, der(x), y, u, w.
std::vector<double> rowOf(const FmuInstance* i) {
    std::vector<double> v{i->time};
    for (auto [a, n] : {std::pair{i->x, i->nx}, {i->xd, i->nx}, {i->y, i->ny}, {i->u, i->nu}, {i->w, i->nw}})
        v.insert(v.end(), a, a + n);
    return v;
}

float asFloat(double v) { return static_cast<float>(v); }

class ResultsTest : public FrameTest {
protected:
    // The test runs in its own scratch folder, emptied first.
    void SetUp() override {
        for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(e.path());
        FrameTest::SetUp();
    }
    // An instance with internal results on, initialised; model exchange in
    // continuous-time mode.
    FmuInstance* start(fmi2Type type, const char* name) {
        FmuInstance* i = make(type, 1, name);
        i->internalResults = 1;
        EXPECT_EQ(fmi2SetupExperiment(i, fmi2True, 1e-8, 0.0, fmi2False, 0.0), fmi2OK);
        EXPECT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
        EXPECT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
        if (type == fmi2ModelExchange) {
            EXPECT_EQ(fmitest::enterContinuousTime(i), fmi2OK);
        }
        return i;
    }
    static std::string fileOf(const FmuInstance* i) {
        const auto* b = static_cast<const altivex::FmuResultBuffer*>(i->resultBuffer);
        return b && b->writer.fileName ? b->writer.fileName : "";
    }
    // One explicit Euler step of a model-exchange host to t.
    static void eulerStep(FmuInstance* i, double t, double h, int noSetPrior) {
        std::vector<double> x(i->x, i->x + i->nx), xd(static_cast<std::size_t>(i->nx));
        ASSERT_EQ(fmi2GetDerivatives(i, xd.data(), xd.size()), fmi2OK);
        for (std::size_t k = 0; k < x.size(); ++k) x[k] += h * xd[k];
        ASSERT_EQ(fmi2SetTime(i, t), fmi2OK);
        ASSERT_EQ(fmi2SetContinuousStates(i, x.data(), x.size()), fmi2OK);
        ASSERT_EQ(fmi2GetDerivatives(i, xd.data(), xd.size()), fmi2OK);
        fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
        ASSERT_EQ(fmi2CompletedIntegratorStep(i, noSetPrior, &enterEventMode, &terminate), fmi2OK);
    }
    void setInput(FmuInstance* i, double u) {
        const fmi2ValueReference vr = 5u << 24;
        ASSERT_EQ(fmi2SetReal(i, &vr, 1, &u), fmi2OK);
    }
    // The rows of the file through the run-time's trajectory reader, each
    // Time, p..., x..., der(x)..., y..., u..., w... .
    static std::vector<std::vector<double>> readRows(const std::string& file, int signals) {
        Trajectory* t = krt::atrajRead(file.c_str(), 1);
        EXPECT_NE(t, nullptr) << krt_test::errorText();
        if (!t) return {};
        EXPECT_EQ(krt::atrajSignalCount(t), signals);
        std::vector<std::vector<double>> rows;
        for (int r = 0; r < krt::atrajRowCount(t); ++r) {
            std::vector<double> v(static_cast<std::size_t>(signals));
            EXPECT_EQ(krt::atrajGetRowD(t, r, v.data()), 0);
            rows.push_back(v);
        }
        krt::atrajFree(t);
        return rows;
    }
    // The row without the parameters, as floats.
    static std::vector<float> withoutParameters(const std::vector<double>& row, const FmuInstance* i) {
        std::vector<float> v{asFloat(row[0])};
        for (std::size_t k = 1 + static_cast<std::size_t>(i->np); k < row.size(); ++k) v.push_back(asFloat(row[k]));
        return v;
    }
    static std::vector<float> floats(const std::vector<double>& v) {
        std::vector<float> f;
        for (double d : v) f.push_back(asFloat(d));
        return f;
    }
    int signalsOf(const FmuInstance* i) const { return static_cast<int>(1 + i->np + 2 * i->nx + i->ny + i->nu + i->nw); }

    krt_test::ScratchWorkingDirectory scratch_;
};

// Euler steps to 0.3, the host goes back to 0.25 and continues with another
// input: the file holds the first branch up to 0.25 and the second after
// it, each row the instance's values when it was sampled. A flush then
// fixes what is written: a later step back is neglected with one warning.
TEST_F(ResultsTest, ModelExchangeRunWithAStepBackDropsTheLaterSamples) {
    FmuInstance* i = start(fmi2ModelExchange, "me run");
    const std::string file = fileOf(i);
    ASSERT_TRUE(std::regex_match(file, std::regex(R"(me_run_internal\d*\.mat)"))) << file;
    const double h = 0.01;
    std::vector<std::vector<double>> expected;  // after each completed step
    std::vector<double> statesAt25;
    for (int k = 1; k <= 30; ++k) {
        eulerStep(i, k * h, h, fmi2False);
        expected.push_back(rowOf(i));
        if (k == 25) statesAt25.assign(i->x, i->x + i->nx);
    }
    // Back to 0.25 with another input: the samples after it go, the one
    // at 0.25 stays and the new one joins it.
    setInput(i, 1.0);
    ASSERT_EQ(fmi2SetTime(i, 0.25), fmi2OK);
    ASSERT_EQ(fmi2SetContinuousStates(i, statesAt25.data(), statesAt25.size()), fmi2OK);
    fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
    ASSERT_EQ(fmi2CompletedIntegratorStep(i, fmi2False, &enterEventMode, &terminate), fmi2OK);
    expected.resize(25);
    expected.push_back(rowOf(i));
    for (int k = 26; k <= 40; ++k) {
        eulerStep(i, k * h, h, k == 40 ? fmi2True : fmi2False);
        expected.push_back(rowOf(i));
    }
    // Written up to 0.40 now: a step back to 0.35 is neglected, with one
    // warning for two samples.
    ASSERT_EQ(fmi2SetTime(i, 0.35), fmi2OK);
    ASSERT_EQ(fmi2CompletedIntegratorStep(i, fmi2False, &enterEventMode, &terminate), fmi2OK);
    ASSERT_EQ(fmi2CompletedIntegratorStep(i, fmi2False, &enterEventMode, &terminate), fmi2OK);
    int duplicates = 0;
    for (const auto& m : messages())
        if (m.find("duplicate sample point at t = 0.3500") != std::string::npos) ++duplicates;
    EXPECT_EQ(duplicates, 1);
    EXPECT_EQ(lastProblem(),
              "Result generation:: duplicate sample point at t = 0.3500 (and others at t < 0.400000) neglected.");
    ASSERT_EQ(fmi2SetTime(i, 0.40), fmi2OK);
    const std::vector<double> parameters(i->p, i->p + i->np);
    ASSERT_EQ(fmi2Terminate(i), fmi2OK);
    EXPECT_EQ(i->resultBuffer, nullptr);

    const auto rows = readRows(file, signalsOf(i));
    // The rows of the initialisation at t = 0 come first.
    ASSERT_GT(rows.size(), expected.size());
    const std::size_t first = rows.size() - expected.size();
    for (std::size_t r = 0; r < first; ++r) EXPECT_EQ(rows[r][0], 0.0) << r;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(withoutParameters(rows[first + k], i), floats(expected[k])) << "sample " << k;
        for (std::size_t p = 0; p < parameters.size(); ++p)
            EXPECT_EQ(rows[first + k][1 + p], asFloat(parameters[p])) << "parameter " << p;
    }
    EXPECT_EQ(rows.back()[0], asFloat(0.40));
    // The second branch runs with input 1 from the step back on.
    const std::size_t u = 1 + static_cast<std::size_t>(i->np + 2 * i->nx + i->ny);
    EXPECT_EQ(rows[first + 24][u], 0.0);
    EXPECT_EQ(rows[first + 25][u], 1.0);

    // scipy reads the same file: names column by column, data_2 one row per
    // signal; the state x at 0.40.
    std::string out;
    const std::string script =
        "import scipy.io\n"
        "m = scipy.io.loadmat('" + (krt_test::scratchDir() / file).string() + "')\n"
        "names = [''.join(c).strip() for c in zip(*m['name'])]\n"
        "info = m['dataInfo']\n"
        "k = names.index('x[0]')\n"
        "d2 = m['data_2']\n"
        "print(names[0], len(names), info[1, k], d2.shape[1], repr(float(d2[info[1, k] - 1][-1])),\n"
        "      repr(float(m['data_1'][info[1, names.index('p[0]')] - 1][0])))\n";
    if (!krt_test::runPython(script, &out)) GTEST_SKIP() << "no python with scipy";
    std::istringstream words(out);
    std::string timeName, count, column, columns, xValue, pValue;
    words >> timeName >> count >> column >> columns >> xValue >> pValue;
    EXPECT_EQ(timeName, "Time") << out;
    EXPECT_EQ(std::stoi(count), signalsOf(i)) << out;
    EXPECT_EQ(std::stoi(column), 2) << out;
    EXPECT_EQ(std::stoul(columns), rows.size()) << out;
    EXPECT_EQ(asFloat(std::stod(xValue)), asFloat(expected.back()[1])) << out;
    EXPECT_EQ(asFloat(std::stod(pValue)), asFloat(parameters[0])) << out;
}

// Co-simulation on CVODE: samples before and after every event iteration
// (the oscillator samples every 0.01 s); after each communication step the
// last row at its time holds the instance's values.
TEST_F(ResultsTest, CoSimulationRunWritesTheValuesAtEveryCommunicationPoint) {
    FmuInstance* i = start(fmi2CoSimulation, "cs");
    const std::string file = fileOf(i);
    std::vector<std::vector<double>> expected;
    setInput(i, 0.5);
    for (int k = 0; k < 20; ++k) {
        // Ends exactly at the oscillator's sample instants.
        ASSERT_EQ(fmi2DoStep(i, i->time, (k + 1) * 0.01 - i->time, k % 2), fmi2OK);
        expected.push_back(rowOf(i));
    }
    const std::vector<double> parameters(i->p, i->p + i->np);
    ASSERT_EQ(fmi2Terminate(i), fmi2OK);
    const auto rows = readRows(file, signalsOf(i));
    for (const auto& e : expected) {
        const std::vector<double>* last = nullptr;
        for (const auto& r : rows)
            if (r[0] == asFloat(e[0])) last = &r;
        ASSERT_NE(last, nullptr) << "no row at t = " << e[0];
        EXPECT_EQ(withoutParameters(*last, i), floats(e)) << "t = " << e[0];
        for (std::size_t p = 0; p < parameters.size(); ++p) EXPECT_EQ((*last)[1 + p], asFloat(parameters[p]));
    }
    for (std::size_t r = 1; r < rows.size(); ++r) EXPECT_LE(rows[r - 1][0], rows[r][0]) << "rows in time order";
    for (const auto& m : messages()) EXPECT_EQ(m.find("Result generation"), std::string::npos) << m;
}

// Any allocation of the set-up that fails skips the results with the
// message; the run goes on, and no block and no file are left.
TEST_F(ResultsTest, OutOfMemoryAtSetUpSkipsTheResults) {
    // The blocks of a set-up of the oscillator: buffer, slot table, the 384
    // slot records, six arrays for each of the first 64 slots, six writer
    // arrays, the file name.
    constexpr long kSetupBlocks = 1 + 1 + 384 + 64 * 6 + 6 + 1;
    long blocks = 0;
    {
        FmuInstance* i = make(fmi2ModelExchange, 1, "oom");
        i->internalResults = 1;
        ASSERT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        const long beforeInit = CountingAllocator::total();
        ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
        blocks = CountingAllocator::total() - beforeInit;
        ASSERT_NE(i->resultBuffer, nullptr);
        release(i);
    }
    for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove(e.path());
    ASSERT_GE(blocks, kSetupBlocks);
    const long setupStart = blocks - kSetupBlocks;  // the set-up ends the initialisation
    for (long failing : {1L, 2L, 3L, 386L, 387L, 770L, 771L, 776L, 777L}) {
        SCOPED_TRACE(failing);
        FmuInstance* i = make(fmi2ModelExchange, 1, "oom");
        i->internalResults = 1;
        ASSERT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        CountingAllocator::failAfter(setupStart + failing);
        EXPECT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
        CountingAllocator::failAfter(0);
        EXPECT_EQ(i->internalResults, 0);
        EXPECT_EQ(i->resultBuffer, nullptr);
        const auto all = messages();
        const auto warning = std::find(all.begin(), all.end(), "Failed to setup result generation, skipping it");
        ASSERT_NE(warning, all.end());
        ASSERT_NE(warning, all.begin());
        EXPECT_EQ(*(warning - 1), "Result generation: out of memory");
        EXPECT_EQ(lastProblem(), *warning);
        EXPECT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
        fmi2EventInfo info{};
        EXPECT_EQ(fmi2NewDiscreteStates(i, &info), fmi2OK);
        EXPECT_TRUE(std::filesystem::is_empty(".")) << "a file was left";
        release(i);
    }
}

// The file is named after the instance; a name that is taken by something
// other than a regular file is not replaced: the set-up is skipped.
TEST_F(ResultsTest, FileNamesAndPathsThatAreNotRegularFiles) {
    FmuInstance* a = start(fmi2CoSimulation, "a b.c");
    const std::string first = fileOf(a);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(first, m, std::regex(R"(a_b_c_internal(\d*)\.mat)"))) << first;
    const int number = m[1].str().empty() ? 1 : std::stoi(m[1].str());
    FmuInstance* b = start(fmi2CoSimulation, "a b.c");
    EXPECT_EQ(fileOf(b), "a_b_c_internal" + std::to_string(number + 1) + ".mat");
    const int signals = signalsOf(a);
    release(a);  // freed without terminate: the samples still reach the file
    release(b);
    EXPECT_FALSE(readRows(first, signals).empty());

    // The next name is a link to another file: it stays as it is.
    const std::string next = "a_b_c_internal" + std::to_string(number + 2) + ".mat";
    krt_test::writeAll("target.txt", "keep");
    std::filesystem::create_symlink("target.txt", next);
    FmuInstance* c = start(fmi2CoSimulation, "a b.c");
    EXPECT_EQ(c->resultBuffer, nullptr);
    EXPECT_EQ(c->internalResults, 0);
    EXPECT_EQ(lastProblem(), "Failed to setup result generation, skipping it");
    const auto all = messages();
    EXPECT_NE(std::find(all.begin(), all.end(),
                        "Result generation: \"" + next + "\" exists and is not a regular file; not replaced"),
              all.end());
    EXPECT_TRUE(std::filesystem::is_symlink(next));
    EXPECT_EQ(krt_test::readAll("target.txt"), "keep");
    EXPECT_EQ(fmi2DoStep(c, 0.0, 0.01, fmi2True), fmi2OK);
}

// 384 buffered samples fill the ring; the next one writes the 64 oldest. In
// model exchange with result interval 1, unforced samples closer than 0.1
// to the newest one are not stored.
TEST_F(ResultsTest, AFullRingWritesItsOldestBlockAndModelExchangeThinsSamples) {
    FmuInstance* i = start(fmi2ModelExchange, "ring");
    const std::string file = fileOf(i);
    auto* b = static_cast<altivex::FmuResultBuffer*>(i->resultBuffer);
    const int initial = b->count;  // the samples of the initialisation at 0
    std::vector<double> times(static_cast<std::size_t>(initial), 0.0);
    while (b->count < altivex::kResultSlots) {
        times.push_back(0.001 * static_cast<double>(times.size() + 1 - initial));
        eulerStep(i, times.back(), 0.001, fmi2False);
    }
    EXPECT_EQ(b->writtenTime, -1.0);
    times.push_back(0.001 * static_cast<double>(times.size() + 1 - initial));
    eulerStep(i, times.back(), 0.001, fmi2False);
    const auto rows = readRows(file, signalsOf(i));
    ASSERT_EQ(rows.size(), 64u);
    for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(rows[r][0], asFloat(times[r])) << r;
    EXPECT_EQ(b->count, altivex::kResultSlots - 64 + 1);
    for (const auto& m : messages()) EXPECT_EQ(m.find("buffer full"), std::string::npos) << "model exchange does not warn";

    i->timeEvents->resultInterval = 1.0;
    struct Case {
        double t;
        int stored;
    };
    for (const Case c : {Case{1.0, 1}, {1.05, 0}, {1.099, 0}, {1.1, 1}}) {
        const int before = b->count;
        ASSERT_EQ(fmi2SetTime(i, c.t), fmi2OK);
        fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
        ASSERT_EQ(fmi2CompletedIntegratorStep(i, fmi2False, &enterEventMode, &terminate), fmi2OK);
        EXPECT_EQ(b->count, before + c.stored) << c.t;
    }
}

}  // namespace
