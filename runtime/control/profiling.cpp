// The profiling report: a table of the block timers and a tree of the
// function and FMU timers built from their hierarchical names.
#include "runtime/control/profiling.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"

namespace krt {

namespace {

// Bit 0 of a timer's flags is set for function and FMU timers and clear for block timers.
constexpr int kFunctionFlag = 1;
// The header's "Name of block" has 13 characters and is padded with width_ - 13 blanks.
constexpr int kMinNameWidth = 14;
// Cap of both name columns; longer names are cut by the %-*.*s precision.
constexpr int kMaxNameWidth = 100;
// Matches the %.31s of the labels; the static_assert in buildNodes keeps the two in step.
constexpr int kLabelPartLength = 31;
constexpr double kMicro = 1e6;
// Start value of minimum searches, and the shortest time a merged record is reset to, so it lowers
// no later minimum.
constexpr double kNoShortest = 1e30;
constexpr const char* kConcealed = "ConcealedExpression";
// The model's timer callback: (0, count out) -> the timer array.
using TimerCallback = ProfilingTimer* (*)(int, int*);
// From interface version 11 the timers come from the callback, from version 7 from the block's
// array and count; older blocks give none.
constexpr int kTimerCallbackVersion = 11;
constexpr int kTimerArrayVersion = 7;

bool hasCalls(const ProfilingTimer& t) { return t.calls > 0; }
bool isFunction(const ProfilingTimer& t) { return (t.flags & kFunctionFlag) != 0; }
// Example: flags 13 has bit 0 set and nesting 3; flags from 160 up give 40.
int nesting(const ProfilingTimer& t) { return std::clamp(t.flags / 4, 0, kProfilingMaxNesting); }
const char* nameOf(const ProfilingTimer& t) { return t.name ? t.name : ""; }
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// One function timer with calls, its name cut and split into parts, and the
// node that first introduced each of its path elements (its owner).
struct Node {
    int timer = 0;
    std::string label;         // empty: the node introduces no path element
    std::string cutName;
    std::vector<std::string> parts;
    std::vector<int> owner;    // per level
    int fmu = -1, function = -1;
    // Node whose block-table line this record was added to; -1 while it has its own line.
    int mergedInto = -1;
    int depth() const { return static_cast<int>(parts.size()) - 1; }
    // True when the node at index self first introduced its part at this level; false past its
    // depth.
    bool owns(int level, int self) const { return level <= depth() && owner[static_cast<std::size_t>(level)] == self; }
    bool concealed() const { return contains(cutName, kConcealed); }
};

// Equal owners on levels 0..level.
bool pathPrefixEqual(const Node& a, const Node& b, int level) {
    if (level > a.depth() || level > b.depth()) return false;
    for (int l = 0; l <= level; ++l)
        if (a.owner[static_cast<std::size_t>(l)] != b.owner[static_cast<std::size_t>(l)]) return false;
    return true;
}

bool pathEqual(const Node& a, const Node& b) { return a.depth() == b.depth() && pathPrefixEqual(a, b, a.depth()); }

// "a.b.c" gives a, b, c; "a..b" gives an empty middle part; an empty name gives one empty part, at
// depth 0.
std::vector<std::string> splitParts(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

// Works on the caller's timer array and changes it: blockTable adds duplicate function records
// into the first and empties the others.
class Report {
public:
    Report(ProfilingTimer* timers, int count) : t_(timers), n_(count) {}
    void print();

private:
    void buildNodes();
    std::string displayName(int timer) const;
    void blockTable();
    void functionTable();
    void printTree(int a, int level);
    void line(const std::string& text) const { aprint(KRT_INFO, text.c_str()); }
    ProfilingTimer& timer(int i) const { return t_[i]; }
    Node& node(int k) { return nodes_[static_cast<std::size_t>(k)]; }

    ProfilingTimer* t_;
    int n_;
    std::vector<Node> nodes_;
    std::vector<int> nodeOf_;  // timer index -> node index, -1 for block timers and timers without calls
    bool blocks_ = false;      // a block timer has calls
    bool concealedNote_ = false;
    double overhead_ = 0.0;    // the shortest call of all timers
    long long calls_ = 0;      // calls of all timers
    int width_ = kMinNameWidth;
    // Set by functionTable, used by printTree.
    int width2_ = 0;
};

void Report::buildNodes() {
    nodeOf_.assign(static_cast<std::size_t>(n_), -1);
    for (int i = 0; i < n_; ++i) {
        const ProfilingTimer& ti = timer(i);
        if (!hasCalls(ti)) continue;
        if (!isFunction(ti)) {
            blocks_ = true;
            continue;
        }
        if (std::strstr(nameOf(ti), kConcealed)) concealedNote_ = true;
        Node n;
        n.timer = i;
        const std::string name = nameOf(ti);
        // Cut at the first bracket, backslash or quote: "M.f(x)" becomes "M.f"; a name without
        // them is kept whole.
        n.cutName = name.substr(0, name.find_first_of("()[]{}\\\""));
        n.parts = splitParts(n.cutName);
        nodeOf_[static_cast<std::size_t>(i)] = static_cast<int>(nodes_.size());
        nodes_.push_back(std::move(n));
    }
    int fmus = 0, functions = 0;
    for (int k = 0; k < static_cast<int>(nodes_.size()); ++k) {
        Node& nk = node(k);
        // Each level is owned by the node itself unless an earlier node introduced the same part
        // there under the same owners on all lower levels; the earliest such node wins. Example:
        // after "a.b" as node 0, node 1 "a.c" gets owners 0, 1.
        nk.owner.assign(nk.parts.size(), k);
        for (int l = 0; l <= nk.depth(); ++l) {
            for (int m = 0; m < k; ++m) {
                const Node& nm = node(m);
                if (!nm.owns(l, m) || nm.parts[static_cast<std::size_t>(l)] != nk.parts[static_cast<std::size_t>(l)])
                    continue;
                if (l > 0 && !pathPrefixEqual(nm, nk, l - 1)) continue;
                nk.owner[static_cast<std::size_t>(l)] = m;
                break;
            }
        }
        // A node owning its root part takes the next number, an FMU one when that part contains
        // "_fmu", else a function one, both counting from 1; other nodes take their root owner's
        // numbers.
        if (nk.owner[0] == k) {
            if (contains(nk.parts[0], "_fmu"))
                nk.fmu = ++fmus;
            else
                nk.function = ++functions;
        } else {
            nk.fmu = node(nk.owner[0]).fmu;
            nk.function = node(nk.owner[0]).function;
        }
        bool ownsSome = false;
        for (int l = 0; l <= nk.depth(); ++l) ownsSome = ownsSome || nk.owns(l, k);
        // A node introducing no part gets no label; displayName then shows its last part owner's
        // label.
        if (!ownsSome) continue;
        const bool fmu = nk.fmu >= 0;
        const int number = fmu ? nk.fmu : nk.function;
        // Example: "a.b" then "a.c", with "a" the first function root, get "Fnc[1] (...b)" and
        // "Fnc[1] (...c)"; a one-part name shows its part without the dots.
        nk.label = nk.depth() == 0
                       ? formatC(fmu ? "FMU[%d] (%.31s)" : "Fnc[%d] (%.31s)", number, nk.parts[0].c_str())
                       : formatC(fmu ? "FMU[%d] (...%.31s)" : "Fnc[%d] (...%.31s)", number, nk.parts.back().c_str());
        static_assert(kLabelPartLength == 31);
    }
}

// The name of a timer's line in the block table.
std::string Report::displayName(int i) const {
    const ProfilingTimer& ti = timer(i);
    if (!isFunction(ti)) return nameOf(ti);
    const int k = nodeOf_[static_cast<std::size_t>(i)];
    if (k < 0) return "";
    const Node& nk = nodes_[static_cast<std::size_t>(k)];
    const int depth = nesting(ti);
    if (!nk.label.empty()) return std::string(static_cast<std::size_t>(std::max(1, depth)), ' ') + nk.label;
    const Node& owner = nodes_[static_cast<std::size_t>(nk.owner.back())];
    if (owner.label.empty()) return "";
    return std::string(static_cast<std::size_t>(depth), ' ') + owner.label;
}

void Report::blockTable() {
    for (int i = 0; i < n_; ++i)
        if (hasCalls(timer(i))) width_ = std::max(width_, static_cast<int>(displayName(i).size()));
    width_ = std::min(width_, kMaxNameWidth);
    const double g = overhead_;
    // The total is the calls of all timers times the overhead per call.
    line(formatC("\nProfiling information for the blocks.\nEstimated overhead per call %11.2f[us] total %12.3f[s]\n"
                 "the estimated overhead has been subtracted below.\n"
                 "Name of block%*s, Block, Total CPU[s], Mean[us]    ( Min[us]    to Max[us]    ),   Called\n",
                 g * kMicro, static_cast<double>(calls_) * g, width_ - 13, ""));
    for (int i = 0; i < n_; ++i) {
        ProfilingTimer& ti = timer(i);
        if (!hasCalls(ti)) continue;
        std::string name, blockColumn;
        bool printed = true;
        if (isFunction(ti)) {
            const int k = nodeOf_[static_cast<std::size_t>(i)];
            // Function timers without a node, and records merged into an earlier line, get no
            // line.
            if (k < 0 || node(k).mergedInto >= 0) continue;
            name = displayName(i);
            // Later timers of the same function up to the next block timer are merged into this line.
            for (int j = i + 1; j < n_; ++j) {
                ProfilingTimer& tj = timer(j);
                if (!hasCalls(tj)) continue;
                // The merge scan stops at the next block timer with calls; timers without calls
                // are stepped over.
                if (!isFunction(tj)) break;
                const int m = nodeOf_[static_cast<std::size_t>(j)];
                if (m < 0 || node(m).mergedInto >= 0 || !pathEqual(node(k), node(m))) continue;
                ti.total += tj.total;
                ti.shortest = std::min(ti.shortest, tj.shortest);
                ti.longest = std::max(ti.longest, tj.longest);
                ti.calls += tj.calls;
                tj.total = 0.0, tj.shortest = kNoShortest, tj.longest = 0.0, tj.calls = 0;
                node(m).mergedInto = k;
            }
            // A concealed function is still merged but not printed.
            printed = !node(k).concealed();
        } else {
            name = nameOf(ti);
            blockColumn = formatC("%5d,", i);
        }
        if (!printed) continue;
        // Example: total 0.5 s over 1000 calls with overhead 1e-6 s gives net 0.499 s and mean
        // 499.00 us; calls is positive here, as merging only adds.
        const double net = ti.total - ti.calls * g;
        line(formatC("%-*.*s: %6.6s %12.3f, %11.2f (%11.2f to %11.2f), %8d\n", width_, width_, name.c_str(),
                     blockColumn.c_str(), net, net / ti.calls * kMicro, (ti.shortest - g) * kMicro,
                     (ti.longest - g) * kMicro, ti.calls));
    }
    if (concealedNote_) line("\nSome function timers were concealed. Showing the remaining timers.\n");
}

// Prints the line of part level of node a, summed over every unmerged node from a on whose part
// there a introduced, then recurses into each node introducing a next-level part under the same
// prefix; owners never come after their node, so the scans start at a.
void Report::printTree(int a, int level) {
    const Node& na = node(a);
    if (level > na.depth() || na.concealed()) return;
    long long calls = 0;
    double total = 0.0, longest = 0.0, shortest = kNoShortest;
    const int count = static_cast<int>(nodes_.size());
    for (int m = a; m < count; ++m) {
        const Node& nm = node(m);
        if (nm.mergedInto >= 0 || nm.depth() < level || nm.owner[static_cast<std::size_t>(level)] != a) continue;
        const ProfilingTimer& tm = timer(nm.timer);
        calls += tm.calls;
        total += tm.total;
        longest = std::max(longest, tm.longest);
        shortest = std::min(shortest, tm.shortest);
    }
    const double g = overhead_;
    const double net = total - static_cast<double>(calls) * g;
    // Shrinks by the level indent so the number columns stay aligned.
    const int width = width2_ - level + 7;
    line(formatC("%*s%-*.*s: %12.3f, %11.2f (%11.2f to %11.2f), %8lld\n", level, "", width, width,
                 na.parts[static_cast<std::size_t>(level)].c_str(), net,
                 calls > 0 ? net / static_cast<double>(calls) * kMicro : 0.0, (shortest - g) * kMicro,
                 (longest - g) * kMicro, calls));
    for (int m = a; m < count; ++m)
        if (node(m).owns(level + 1, m) && pathPrefixEqual(node(m), na, level)) printTree(m, level + 1);
}

void Report::functionTable() {
    // With a block table the width starts from its column and level 0 is left out, as each root
    // then gets its own header line; widths count the level indent, and without blocks 7 is taken
    // off, which printTree adds back.
    int width = blocks_ ? width_ : kMinNameWidth;
    for (int k = 0; k < static_cast<int>(nodes_.size()); ++k) {
        const Node& nk = node(k);
        for (int l = blocks_ ? 1 : 0; l <= nk.depth(); ++l)
            if (nk.owns(l, k)) width = std::max(width, l + static_cast<int>(nk.parts[static_cast<std::size_t>(l)].size()));
    }
    if (!blocks_) width -= 7;
    width2_ = std::min(width, kMaxNameWidth);
    line(formatC("\nProfiling information for function calls and FMUs.\n"
                 "%*sTotal CPU[s], Mean[us]    ( Min[us]    to Max[us]    ),   Called\n",
                 width2_ + 9, ""));
    for (int k = 0; k < static_cast<int>(nodes_.size()); ++k) {
        const Node& nk = node(k);
        // One tree per node owning its root part; concealed roots are left out.
        if (!nk.owns(0, k) || nk.concealed()) continue;
        if (blocks_)
            line(formatC(nk.fmu >= 0 ? "FMU[%d] (%.370s)\n" : "Fnc[%d] (%.370s)\n", nk.fmu >= 0 ? nk.fmu : nk.function,
                         nk.parts[0].c_str()));
        printTree(k, 0);
        line("\n");
    }
}

void Report::print() {
    buildNodes();
    long long calls = 0;
    double g = kNoShortest;
    for (int i = 0; i < n_; ++i)
        if (hasCalls(timer(i))) {
            calls += timer(i).calls;
            // Overhead per call is the shortest call of any timer with calls: shortest calls of
            // 3e-6 and 2e-6 s give 2e-6 s, printed as 2.00 us.
            g = std::min(g, timer(i).shortest);
        }
    if (calls == 0) return;
    calls_ = calls;
    overhead_ = g;
    if (blocks_) blockTable();
    if (!nodes_.empty()) functionTable();
}

}  // namespace

void profilingReportTimers(ProfilingTimer* timers, int count) {
    if (!timers || count <= 0) return;
    try {
        Report(timers, count).print();
    } catch (const std::bad_alloc&) {
        // Out of memory: the report ends where it is.
    }
}

void profilingReport(void) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    const InterfaceBlock& block = d->interface;
    ProfilingTimer* timers = nullptr;
    int count = 0;
    if (block.version >= kTimerCallbackVersion && block.profilingTimerCallback) {
        // Called with 0, the callback returns the array and writes the count.
        timers = reinterpret_cast<TimerCallback>(block.profilingTimerCallback)(0, &count);
    } else if (block.version >= kTimerArrayVersion) {
        timers = static_cast<ProfilingTimer*>(block.profilingTimers);
        count = block.profilingTimerCount;
    }
    profilingReportTimers(timers, count);
}

}  // namespace krt
