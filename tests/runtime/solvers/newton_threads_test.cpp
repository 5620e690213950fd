// Solves on two threads at once give what one solve alone gives: the Newton
// solver keeps its state in its workspaces and the current instance, the
// Powell hybrid in the caller's record. Run under the ThreadSanitizer build.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/runtime/base/message_capture.hpp"
#include "tests/runtime/solvers/newton_problems.hpp"

namespace {

using namespace newton_test;

struct Outcome {
    std::vector<Vector> x;
    std::vector<int> info;
    std::vector<int> calls;
    std::string messages;
};

// Every standard problem through the Newton entry (with a trace, so messages
// go through the thread's own instance) and through the Powell hybrid.
Outcome solveAll(int rounds) {
    krt_test::MessageCapture capture;
    Outcome out;
    const std::vector<Problem> problems = standardProblems();
    for (int round = 0; round < rounds; ++round) {
        for (const Problem& p : problems) {
            const Reference ref = reference(p.name);
            NewtonOptions o;
            int calls = 0;
            o.calls = &calls;
            o.flags = krt::kNewtonFlagTrace;
            const NewtonRun run = solveNewton(p, ref.start, o);
            out.x.push_back(run.x);
            out.info.push_back(run.info);
            out.calls.push_back(calls);

            krt::PowellHybridState state{};
            const PowellRun hybrid = solvePowell(p, ref.start, krt::kPowellNumeric, 1e-12, &state);
            out.x.push_back(hybrid.x);
            out.info.push_back(hybrid.result[0]);
            out.calls.push_back(hybrid.result[1]);
        }
    }
    out.messages = capture.all();
    return out;
}

TEST(NewtonThreads, TwoInstancesOnTwoThreadsMatchOneAlone) {
    const Outcome alone = solveAll(1);
    Outcome a, b;
    std::thread first([&a] { a = solveAll(5); });
    std::thread second([&b] { b = solveAll(5); });
    first.join();
    second.join();
    for (const Outcome* o : {&a, &b}) {
        ASSERT_EQ(o->x.size(), 5 * alone.x.size());
        for (std::size_t i = 0; i < o->x.size(); ++i) {
            const std::size_t k = i % alone.x.size();
            EXPECT_EQ(o->x[i], alone.x[k]) << i;  // bit for bit
            EXPECT_EQ(o->info[i], alone.info[k]) << i;
            EXPECT_EQ(o->calls[i], alone.calls[k]) << i;
        }
        std::string expected;
        for (int r = 0; r < 5; ++r) expected += alone.messages;
        EXPECT_EQ(o->messages, expected);
    }
}

}  // namespace

namespace {

using namespace newton_test;

// Two Powell hybrid solves interleaved call by call on one thread: each
// record carries its own solve.
TEST(PowellThreads, InterleavedSolvesWithOwnRecordsMatchSolvesAlone) {
    const std::vector<Problem> problems = standardProblems();
    const Problem& p = problems[0];  // Rosenbrock
    const Problem& q = problems[3];  // helical valley
    krt::PowellHybridState s1{}, s2{};
    const PowellRun aloneP = solvePowell(p, reference(p.name).start, krt::kPowellAnalytic, 1e-12, &s1);
    const PowellRun aloneQ = solvePowell(q, reference(q.name).start, krt::kPowellAnalytic, 1e-12, &s2);

    struct Solve {
        const Problem& problem;
        Vector x, f, jac, work;
        int status = 0, mode = krt::kPowellAnalytic, n, result[3] = {0, 0, 0};
        double tol = 1e-12;
        krt::PowellHybridState state{};
        Solve(const Problem& pr)
            : problem(pr), x(reference(pr.name).start), f(pr.n), jac(pr.n * pr.n),
              work(krt::powellHybridWorkLength(pr.n)), n(pr.n) {}
        bool call() {
            krt::powellHybridSetup(&status, &mode, &n, x.data(), f.data(), jac.data(), &tol, result, work.data(),
                                   &state);
            if (status <= 0) return false;
            if (status == 2)
                problem.jac(x.data(), jac.data());
            else
                problem.f(x.data(), f.data());
            return true;
        }
    };
    Solve a(p), b(q);
    bool moreA = true, moreB = true;
    for (int guard = 0; (moreA || moreB) && guard < 100000; ++guard) {
        if (moreA) moreA = a.call();
        if (moreB) moreB = b.call();
    }
    EXPECT_EQ(a.x, aloneP.x);
    EXPECT_EQ(b.x, aloneQ.x);
    EXPECT_EQ(a.result[0], 1);
    EXPECT_EQ(b.result[0], 1);
}

}  // namespace
