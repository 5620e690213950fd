// Model messages, reports and the error path, inside model calls of the
// oscillator (its hook runs in every evaluation).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fmu/fmi/fmi_log.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/runtime_context.hpp"
#include "fmu/support/runtime_state.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "runtime/base/lapack.hpp"
#include "runtime/base/messages.hpp"
#include "tests/fmu/fmi/frame_fixture.hpp"

namespace {

using ::testing::ElementsAre;

class MessagesTest : public FrameTest {
protected:
    // Initialises a model-exchange instance with logging on and returns what
    // the host received from the model call (the layer's own entry and exit
    // lines left out).
    std::vector<std::string> initialise(OscillatorTestHook hook, double startTime = 0.0, int logFlags = 0) {
        instance_ = make(fmi2ModelExchange, 1);
        fmi2SetupExperiment(instance_, fmi2False, 0.0, startTime, fmi2False, 0.0);
        instance_->flags->logFlags = logFlags;
        oscillatorTestHook = hook;
        logger_.clear();
        status_ = fmi2EnterInitializationMode(instance_);
        oscillatorTestHook = nullptr;
        std::vector<std::string> out;
        for (const auto& m : messages())
            if (m != "fmi2EnterInitializationMode..." && m != "fmi2EnterInitializationMode completed" &&
                m.rfind("oscillator initialised", 0) != 0)
                out.push_back(m);
        return out;
    }
    FmuInstance* instance_ = nullptr;
    fmi2Status status_ = fmi2OK;
};

const char* const kFailureAdvice =
    "Unless otherwise indicated by error messages, possible errors are (non-exhaustive):\nThe model references "
    "external data that is not present on the target machine, at least not with the same location.\n";

// An error three generated-function frames deep: the report, QiErr 1, and a
// clean stack and marks afterwards.
TEST_F(MessagesTest, ErrorThreeFramesDeepUnwindsToTheEvaluation) {
    auto lines = initialise(nullptr, -1.0);
    EXPECT_EQ(status_, fmi2Error);
    EXPECT_THAT(lines, ElementsAre("Error: The following error was detected at time: -1",
                                   "  Start time must not be negative\n  Failed condition: time >= 0\n",
                                   "The stack of functions is:", "Oscillator.Functions.inner",
                                   "Oscillator.Functions.middle", "Oscillator.Functions.outer", "x = start",
                                   "fmiInitialize: dsblock_ failed, QiErr = 1", kFailureAdvice));
    for (const auto& r : logger_.records())
        if (r.message == lines[0]) {
            EXPECT_EQ(r.status, fmi2Error);
        }
    EXPECT_EQ(instance_->QiErr, 1);
    EXPECT_EQ(instance_->modelData->modelStatus, 1);
    EXPECT_EQ(instance_->fmiState, kFmiTerminated);
    ThreadRuntimeContext* ctx = getThreadContext();
    EXPECT_EQ(ctx->functionStack, nullptr);
    EXPECT_EQ(ctx->currentMark.place.Realbuffer, ctx->initialMark.place.Realbuffer);
    EXPECT_EQ(ctx->currentMark.previous.Realbuffer, ctx->initialMark.place.Realbuffer);
    EXPECT_EQ(ctx->trapArmed, 0);
}

TEST_F(MessagesTest, SuppressedReportStillEndsTheEvaluation) {
    // An initialisation call clears the log flags: the model sets 0x400 itself.
    auto lines = initialise([](int) {
        getModelFlagRecord()->logFlags = 0x400;
        modelAssert(0, "time >= 0", "Start time must not be negative");
    });
    EXPECT_EQ(status_, fmi2Error);
    EXPECT_THAT(lines, ElementsAre("fmiInitialize: dsblock_ failed, QiErr = 1", kFailureAdvice));
    EXPECT_EQ(getThreadContext()->functionStack, nullptr);
}

// The log flags come from the instance being evaluated, not from the
// instance instantiated last (which may be gone). The initialisation call
// clears them, so the model sets the evaluated instance's flags itself.
ModelFlagRecord* g_evaluatedFlags = nullptr;
int g_quiet = 0;

TEST_F(MessagesTest, LogFlagsComeFromTheEvaluatedInstance) {
    for (int lastGone : {1, 0}) {
        for (int quietFirst : {1, 0}) {
            FmuInstance* first = make(fmi2ModelExchange, 1, "first");
            FmuInstance* last = make(fmi2ModelExchange, 1, "last");
            last->flags->logFlags = quietFirst ? 0 : 0x400;
            if (lastGone) release(last);
            g_evaluatedFlags = first->flags;
            g_quiet = quietFirst;
            oscillatorTestHook = [](int) {
                g_evaluatedFlags->logFlags = g_quiet ? 0x400 : 0;
                modelError("plain failure");
            };
            fmi2SetupExperiment(first, fmi2False, 0.0, 0.0, fmi2False, 0.0);
            logger_.clear();
            EXPECT_EQ(fmi2EnterInitializationMode(first), fmi2Error);
            oscillatorTestHook = nullptr;
            const auto all = messages();
            const bool reported = std::find(all.begin(), all.end(), "plain failure") != all.end();
            EXPECT_EQ(reported, !quietFirst) << lastGone;
            release(first);
            if (!lastGone) release(last);
        }
    }
}

TEST_F(MessagesTest, ErrorWithEmptyStackSendsTwoLines) {
    auto lines = initialise([](int) { modelError("plain failure"); });
    EXPECT_THAT(lines, ElementsAre("Error: The following error was detected at time: 0", "plain failure",
                                   "fmiInitialize: dsblock_ failed, QiErr = 1", kFailureAdvice));
}

TEST_F(MessagesTest, TrueAssertionSendsNothing) {
    auto lines = initialise([](int) { modelAssert(1, "x > 0", "never"); });
    EXPECT_EQ(status_, fmi2OK);
    EXPECT_TRUE(lines.empty());
}

TEST_F(MessagesTest, WarningAssertionWithOnceFlagReportsOnce) {
    auto lines = initialise([](int) {
        static std::int32_t once = 0;
        once = 0;
        for (int k = 0; k < 3; ++k) modelAssertLevel(0, "a < b", "with flag", 1, &once);
        for (int k = 0; k < 2; ++k) modelAssertLevel(0, "c < d", "without flag", 1, nullptr);
    });
    EXPECT_EQ(status_, fmi2OK);
    const std::string header = "Warning: The following was detected at time: 0";
    EXPECT_THAT(lines, ElementsAre(header, "  with flag\n  Failed condition: a < b\n", header,
                                   "  without flag\n  Failed condition: c < d\n", header,
                                   "  without flag\n  Failed condition: c < d\n"));
    for (const auto& r : logger_.records())
        if (r.message == header) {
            EXPECT_EQ(r.status, fmi2Warning);
        }
}

TEST_F(MessagesTest, SingularScalarSystemLogsOrFails) {
    auto lines = initialise([](int) { reportSingularScalarSystem("v", "a", "b", 1.0, 0.0, 1); });
    EXPECT_EQ(status_, fmi2OK);
    EXPECT_THAT(lines, ElementsAre("Error: Scalar system is always singular for v = (a)/(b) = 1/0"));
    release(instance_);
    lines = initialise([](int) { reportSingularScalarSystem("v", "a", "b", 1.0, 0.0, 3); });
    EXPECT_EQ(status_, fmi2Error);
    EXPECT_EQ(lines[1], "Error: Scalar system is always singular for v = (a)/(b) = 1/0");
}

TEST_F(MessagesTest, DivisionByZeroAndDomainErrors) {
    auto lines = initialise([](int) { modelDivisionByZero("n", 1.5, "d", 0.0); });
    EXPECT_EQ(lines[1], "\nModel error - division by zero: (n) / (d) = (1.5) / (0)\n");
    release(instance_);
    lines = initialise([](int) { modelDomainError("x - 1", -2.0, "sqrt"); });
    EXPECT_EQ(lines[1], "\nModel error - sqrt (x - 1) = sqrt (-2)\n");
}

TEST_F(MessagesTest, MatrixOfOneRow) {
    auto lines = initialise([](int) {
        const double m[3] = {1.0, 2.5, -3.0};
        modelMessageMatrix("A", m, 1, 3, 1);
    });
    EXPECT_THAT(lines, ElementsAre("A = {", "", "{1, 2.5, -3}", "", "};"));
}

TEST_F(MessagesTest, SmallMessages) {
    auto lines = initialise([](int) {
        modelMessageVariable("v", 2.0, 0.5);
        modelMessageMatrixElement("M", 1, 2, 0.25);
        modelPrintReal("r", 0.1);
        reportMinimumNormScalar("z", 4.0);
    });
    EXPECT_THAT(lines, ElementsAre("  Variable v = 2 at time 0.5", "  M[1, 2] = 0.25", "r 0.1",
                                   "Singular scalar system. Using minimum norm solution for z = 4\n"));
}

TEST_F(MessagesTest, StateSelectionReport) {
    auto lines = initialise([](int) {
        const char* names[4] = {"a", "b", "c", "d"};
        // 4 x 4, row-major; the last row is fixed. Columns 0 and 2 selected.
        const double m[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 9, 0, 9};
        reportStateSelectAlways(names, m, 1.5, 1, 4, 0x2000);
        reportStateSelectAlways(names, m, 1.5, 1, 4, 0);
    });
    EXPECT_THAT(lines, ElementsAre("Selected at 1.5:\n a.stateSelect=StateSelect.always",
                                   ", c.stateSelect=StateSelect.always"));
}

// The sink: immediate and deferred delivery, '#' and '%'.
TEST_F(MessagesTest, DeferredTextPrecedesTheNextMessage) {
    auto lines = initialise([](int) {
        extMessage("first; ");
        extFormatWarning("%d%% done", 50);
        fmiModelMessage("then now", 1, 1);
    });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "first; Warning: 50% done\nthen now");
    auto records = logger_.records();
    const std::string combined = lines[0];
    auto it = std::find_if(records.begin(), records.end(), [&](auto& r) { return r.message == combined; });
    ASSERT_NE(it, records.end());
    EXPECT_EQ(it->status, fmi2Warning);
}

TEST_F(MessagesTest, HashIsDoubledAndPercentIsKept) {
    auto lines = initialise([](int) { modelMessage("#r16777216# at 100% of %s%n"); });
    EXPECT_THAT(lines, ElementsAre("##r16777216## at 100% of %s%n"));
}

TEST_F(MessagesTest, DeferredOkMessageIsNotCollectedWhenLoggingIsOff) {
    instance_ = make(fmi2ModelExchange, 0);
    oscillatorTestHook = [](int) {
        fmiModelMessage("info ", 0, 0);
        fmiModelMessage("warn ", 0, 1);
        fmiModelMessage("error", 1, 2);
    };
    fmi2EnterInitializationMode(instance_);
    EXPECT_THAT(messages(), ElementsAre("warn error"));
    EXPECT_EQ(logger_.records()[0].status, fmi2Error);
}

TEST_F(MessagesTest, MessageOutsideAModelCallIsDropped) {
    make(fmi2ModelExchange, 1);
    logger_.clear();
    fmiModelMessage("nobody listens", 1, 2);
    modelMessage("nor here");
    EXPECT_TRUE(logger_.records().empty());
}

TEST_F(MessagesTest, LongExternalTextIsCut) {
    auto lines = initialise([](int) {
        static const std::string text(5000, 'e');
        extFormatMessage("%s", text.c_str());
        fmiModelMessage("", 1, 1);
    });
    // 3999 characters would overflow the 255-character prefix: dropped.
    EXPECT_THAT(lines, ElementsAre(""));
}

// The information messages of the built-in run-time reach the instance in
// the model call through the bridge.
TEST_F(MessagesTest, RuntimeInformationMessagesReachTheHost) {
    auto lines = initialise([](int) { krt::KorvaneMessageInt("iterations", 12); });
    EXPECT_THAT(lines, ElementsAre("iterations 12"));
}

// The model library's real-number message takes a level: each level
// reaches the host at its own status, at once (a deferred text in front
// goes out with it). The label is cut to 160 characters.
TEST_F(MessagesTest, RuntimeRealMessageTakesItsLevel) {
    auto lines = initialise([](int) {
        krt::KorvaneMessageReal(0, "info", 0.5);
        krt::KorvaneMessageReal(1, "warning", -2.0);
        krt::KorvaneMessageReal(2, "error", 1e300);
        krt::KorvaneMessageReal(7, "other level", 3.0);
        static const std::string label(300, 'l');
        krt::KorvaneMessageReal(0, label.c_str(), 1.0);
        modelMessageReal("through the model", 0.1);
    });
    EXPECT_THAT(lines, ElementsAre("info 0.5", "warning -2", "error 1E+300", "other level 3",
                                   std::string(160, 'l') + " 1", "through the model 0.1"));
    std::vector<fmi2Status> statuses;
    for (const auto& r : logger_.records())
        if (std::find(lines.begin(), lines.end(), r.message) != lines.end()) statuses.push_back(r.status);
    EXPECT_THAT(statuses, ElementsAre(fmi2OK, fmi2Warning, fmi2Error, fmi2Error, fmi2OK, fmi2OK));
}

// An illegal argument to LAPACK (DGEQPF with n = -1) and to BLAS (DGEMV with
// trans 'X', whose blank-padded name "DGEMV " is trimmed): each is reported to
// the host of the model call as an error, and the routine returns its INFO.
// The library's default handler would print and end the host process (with
// status 0), so the return is first checked in a child process.
int g_qrInfo = 0;

void callLapackWithIllegalArguments(int) {
    const int m = 2, n = -1, lda = 2, one = 1;
    double a[4] = {}, tau[2] = {}, work[6] = {}, x[2] = {}, y[2] = {};
    int pivots[2] = {};
    dgeqpf_(&m, &n, a, &lda, pivots, tau, work, &g_qrInfo);
    const double alpha = 1.0, beta = 0.0;
    dgemv_("X", &m, &m, &alpha, a, &lda, x, &one, &beta, y, &one, 1);
}

TEST_F(MessagesTest, IllegalLapackArgumentIsReportedAndTheCallReturns) {
    constexpr int kReturned = 3;
    ASSERT_EXIT(
        {
            initialise(&callLapackWithIllegalArguments);
            std::_Exit(kReturned);
        },
        ::testing::ExitedWithCode(kReturned), "");
    g_qrInfo = 0;
    auto lines = initialise(&callLapackWithIllegalArguments);
    EXPECT_EQ(g_qrInfo, -2);
    EXPECT_EQ(status_, fmi2OK);
    EXPECT_THAT(lines, ElementsAre("On entry to DGEQPF parameter number 2 had an illegal value",
                                   "On entry to DGEMV parameter number 1 had an illegal value"));
    for (const auto& r : logger_.records())
        if (r.message.rfind("On entry to", 0) == 0) {
            EXPECT_EQ(r.status, fmi2Error) << r.message;
            EXPECT_EQ(r.instanceName, "osc") << r.message;
        }
}

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer needs far more address space

// Scratch buffers that cannot be allocated end the evaluation with an error
// instead of a crash. The child process runs with too little address space
// for the buffers.
TEST_F(MessagesTest, ScratchBuffersThatCannotBeAllocatedFailTheEvaluation) {
    FmuInstance* i = make(fmi2ModelExchange, 0);
    freeThreadBuffers(getThreadContext());
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
        rlimit r{limit, limit};
        if (setrlimit(RLIMIT_AS, &r) != 0) _exit(2);
        // Earlier tests may have left large free blocks in the heap, which
        // lie inside the limit; take every one of them, and make sure a block
        // of the real buffer's size cannot be had any more.
        // (Through a volatile pointer, so that the compiler keeps the calls.)
        void* volatile block = std::malloc(64 * 1024);
        while (block != nullptr) block = std::malloc(64 * 1024);
        block = std::calloc(altivex::kRealBufferSize, sizeof(double));
        if (block != nullptr) _exit(3);
        const fmi2Status status = fmi2EnterInitializationMode(i);
        _exit(status == fmi2Error && i->QiErr == 1 && getThreadContext()->EndRealbuffer == nullptr ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "the child crashed";
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}
#endif

}  // namespace
