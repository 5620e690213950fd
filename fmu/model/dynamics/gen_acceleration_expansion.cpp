// Writes the expanded assembly of linear system 4 (acceleration_expansion.hpp):
// the balance formulas of acceleration_balances.hpp, evaluated once over
// affine expressions in the ten accelerations, give every balance as a known
// part plus a coefficient times each acceleration. Each operation of the
// formulas becomes one line of straight-line arithmetic on the coefficients
// it touches; the lines are collected per balance, in the order of the
// balances, each after its operands. An acceleration that no path leads
// from to a balance gives no term at all, so the entries that are zero by
// structure are never written. The coefficients depend on no velocity and
// go into one unit, the known parts (all accelerations zero) into the other.
// The arrays the formulas read and write have the sizes the model declares
// (drone_sizes.hpp); a formula that indexes one outside them stops the
// program with the index, and nothing is written.
//
// Usage: gen_acceleration_expansion FOLDER
// writes acceleration_coefficients.cpp and acceleration_known_parts.cpp into
// FOLDER (the build's target regenerate_acceleration_expansion writes them
// into the source tree; a test checks that the tree's files are what this
// program writes).
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fmu/model/drone/drone_sizes.hpp"
#include "fmu/model/dynamics/acceleration_balances.hpp"
#include "fmu/model/dynamics/acceleration_system.hpp"

namespace {

constexpr int N = altivex::drone::kAccelerationUnknowns;
// No term: an expression that is zero by structure.
constexpr int kZero = -1;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "gen_acceleration_expansion: %s\n", message.c_str());
    std::exit(1);
}

// The expressions, one node per operation, equal operations shared. The
// simplifications are exact in floating point: a term that is zero by
// structure is dropped, products with 1 and -1 and double negations are
// folded, a negated operand of a sum becomes a difference, a negative
// literal factor a negated product, a negated difference the reversed one,
// and operations on two literals are done here as the compiled code would
// do them.
class Graph {
public:
    enum Kind { kInput, kLiteral, kAdd, kSub, kMul, kNeg };
    struct Node {
        Kind kind;
        int a, b;          // operands; an input: its array and index
        double value;      // a literal
    };

    int input(int array, int index) {
        nodes_.push_back(Node{kInput, array, index, 0.0});
        return static_cast<int>(nodes_.size()) - 1;
    }
    int literal(double v) {
        if (v == 0.0) return kZero;
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        const auto key = std::make_tuple(kLiteral, static_cast<int>(bits >> 32), static_cast<int>(bits));
        return shared(key, Node{kLiteral, kZero, kZero, v});
    }
    int add(int a, int b) {
        if (a == kZero) return b;
        if (b == kZero) return a;
        if (isLiteral(a) && isLiteral(b)) return literal(node(a).value + node(b).value);
        if (node(b).kind == kNeg) return sub(a, node(b).a);
        if (node(a).kind == kNeg) return sub(b, node(a).a);
        return operation(kAdd, a, b);
    }
    int sub(int a, int b) {
        if (b == kZero) return a;
        if (a == kZero) return neg(b);
        if (isLiteral(a) && isLiteral(b)) return literal(node(a).value - node(b).value);
        if (node(b).kind == kNeg) return add(a, node(b).a);
        if (node(a).kind == kNeg) return neg(add(node(a).a, b));
        return operation(kSub, a, b);
    }
    int mul(int a, int b) {
        if (a == kZero || b == kZero) return kZero;
        if (isLiteral(a) && isLiteral(b)) return literal(node(a).value * node(b).value);
        if (isLiteral(a, 1.0)) return b;
        if (isLiteral(b, 1.0)) return a;
        if (isLiteral(a, -1.0)) return neg(b);
        if (isLiteral(b, -1.0)) return neg(a);
        if (isLiteral(a) && node(a).value < 0.0) return neg(mul(literal(-node(a).value), b));
        if (isLiteral(b) && node(b).value < 0.0) return neg(mul(a, literal(-node(b).value)));
        if (node(a).kind == kNeg) return neg(mul(node(a).a, b));
        if (node(b).kind == kNeg) return neg(mul(a, node(b).a));
        return operation(kMul, a, b);
    }
    int neg(int a) {
        if (a == kZero) return kZero;
        if (isLiteral(a)) return literal(-node(a).value);
        if (node(a).kind == kNeg) return node(a).a;
        if (node(a).kind == kSub) return sub(node(a).b, node(a).a);
        return shared(std::make_tuple(kNeg, a, kZero), Node{kNeg, a, kZero, 0.0});
    }

    const Node& node(int i) const { return nodes_[i]; }
    int size() const { return static_cast<int>(nodes_.size()); }

private:
    bool isLiteral(int i) const { return nodes_[i].kind == kLiteral; }
    bool isLiteral(int i, double v) const { return isLiteral(i) && nodes_[i].value == v; }
    int operation(Kind kind, int a, int b) { return shared(std::make_tuple(kind, a, b), Node{kind, a, b, 0.0}); }
    int shared(const std::tuple<Kind, int, int>& key, Node n) {
        const auto found = index_.find(key);
        if (found != index_.end()) return found->second;
        nodes_.push_back(std::move(n));
        const int i = static_cast<int>(nodes_.size()) - 1;
        index_.emplace(key, i);
        return i;
    }

    std::vector<Node> nodes_;
    std::map<std::tuple<Kind, int, int>, int> index_;
};

// The one graph of a run: the operators of the formulas take no argument
// to hand it to them.
Graph& graph() {
    static Graph g;
    return g;
}

// An affine expression in the ten accelerations: known part k and the
// coefficient c[i] of acceleration i, each a node or kZero.
struct Affine {
    int k = kZero;
    std::array<int, N> c;

    Affine() { c.fill(kZero); }
    Affine(double v) : k(graph().literal(v)) { c.fill(kZero); }  // the formulas' literals convert
    static Affine of(int node) {
        Affine a;
        a.k = node;
        return a;
    }
    static Affine unknown(int i) {
        Affine a;
        a.c[i] = graph().literal(1.0);
        return a;
    }
    bool known() const {
        for (int i : c)
            if (i != kZero) return false;
        return true;
    }

    friend Affine operator+(const Affine& a, const Affine& b) {
        Affine r;
        r.k = graph().add(a.k, b.k);
        for (int i = 0; i < N; ++i) r.c[i] = graph().add(a.c[i], b.c[i]);
        return r;
    }
    friend Affine operator-(const Affine& a, const Affine& b) {
        Affine r;
        r.k = graph().sub(a.k, b.k);
        for (int i = 0; i < N; ++i) r.c[i] = graph().sub(a.c[i], b.c[i]);
        return r;
    }
    friend Affine operator-(const Affine& a) {
        Affine r;
        r.k = graph().neg(a.k);
        for (int i = 0; i < N; ++i) r.c[i] = graph().neg(a.c[i]);
        return r;
    }
    friend Affine operator*(const Affine& a, const Affine& b) {
        if (!a.known() && !b.known()) fail("a balance multiplies two quantities that depend on the accelerations");
        Affine r;
        r.k = graph().mul(a.k, b.k);
        for (int i = 0; i < N; ++i) r.c[i] = a.known() ? graph().mul(a.k, b.c[i]) : graph().mul(a.c[i], b.k);
        return r;
    }
    Affine& operator+=(const Affine& b) { return *this = *this + b; }
};

// The arrays the expansion reads, as the generated functions name them, and
// what the model declares them to hold.
enum Array : int { kW, kX, kDP, kArrays };
const char* const kArrayNames[kArrays] = {"W", "X", "DP"};
const char* const kArrayContents[kArrays] = {"auxiliaries", "states", "real parameters"};
constexpr int kDeclaredSizes[kArrays] = {altivex::drone::kSizes.auxiliaries, altivex::drone::kSizes.states,
                                         altivex::drone::kSizes.realParameters};

// The refusal of a formula that indexes an array outside the size the
// model declares; written with plain calls only, as it may come from the
// fault handler.
[[noreturn]] void refuseIndex(Array array, std::int64_t index) {
    char text[256];
    std::size_t n = 0;
    auto put = [&](const char* s) {
        while (*s && n < sizeof text) text[n++] = *s++;
    };
    auto number = [&](std::int64_t v) {
        char digits[24];
        int k = 0;
        std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        do digits[k++] = static_cast<char>('0' + u % 10); while ((u /= 10) != 0);
        if (v < 0 && n < sizeof text) text[n++] = '-';
        while (k > 0 && n < sizeof text) text[n++] = digits[--k];
    };
    put("gen_acceleration_expansion: the balances index ");
    put(kArrayNames[array]);
    put("[");
    number(index);
    put("] outside the ");
    number(kDeclaredSizes[array]);
    put(" ");
    put(kArrayContents[array]);
    put(" the model declares; nothing written\n");
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, n);
    ::_exit(1);
}

// One array the balances read and write, of the size the model declares,
// so placed that no index outside it goes unnoticed. It begins at a page;
// the pages before it and those after its last page cannot be touched as
// far as an int index reaches, so that an index there stops the generator
// through the fault handler. The slots from the declared size to the end
// of the last page hold inputs of their own, which nothing may read
// (refuseReadsOutside) or overwrite (refuseWritesOutside).
class GuardedArray {
public:
    GuardedArray(Array array, int size) : array_(array), size_(size) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        auto pages = [page](std::size_t bytes) { return (bytes + page - 1) / page * page; };
        guardBytes_ = pages((std::size_t{1} << 31) * sizeof(Affine));
        const std::size_t bytes = pages(static_cast<std::size_t>(size > 0 ? size : 1) * sizeof(Affine));
        regionBytes_ = guardBytes_ + bytes + guardBytes_;
        region_ = ::mmap(nullptr, regionBytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region_ == MAP_FAILED) fail(std::string("cannot reserve the region of ") + kArrayNames[array]);
        char* first = static_cast<char*>(region_) + guardBytes_;
        if (::mprotect(first, bytes, PROT_READ | PROT_WRITE) != 0)
            fail(std::string("cannot open the pages of ") + kArrayNames[array]);
        slots_ = reinterpret_cast<Affine*>(first);
        capacity_ = static_cast<int>(bytes / sizeof(Affine));
        for (int i = 0; i < capacity_; ++i) new (slots_ + i) Affine(Affine::of(graph().input(array, i)));
        firstOutside_ = capacity_ > size_ ? slots_[size_].k : kZero;
    }
    ~GuardedArray() { ::munmap(region_, regionBytes_); }
    GuardedArray(const GuardedArray&) = delete;
    GuardedArray& operator=(const GuardedArray&) = delete;

    Affine* data() { return slots_; }
    Affine& operator[](int i) { return slots_[i]; }
    const Affine& operator[](int i) const { return slots_[i]; }
    int size() const { return size_; }

    // The index whose slot holds address, when address lies in the region.
    bool indexAt(const void* address, std::int64_t* index) const {
        const auto a = reinterpret_cast<std::uintptr_t>(address);
        const auto begin = reinterpret_cast<std::uintptr_t>(region_);
        if (a < begin || a - begin >= regionBytes_) return false;
        const auto first = reinterpret_cast<std::uintptr_t>(slots_);
        const auto step = static_cast<std::int64_t>(sizeof(Affine));
        *index = a >= first ? static_cast<std::int64_t>(a - first) / step
                            : -((static_cast<std::int64_t>(first - a) + step - 1) / step);
        return true;
    }
    // Refuses a slot past the declared size that no longer holds its own input.
    void refuseWritesOutside() const {
        for (int i = size_; i < capacity_; ++i)
            if (slots_[i].k != firstOutside_ + (i - size_) || !slots_[i].known()) refuseIndex(array_, i);
    }

private:
    Array array_;
    int size_;
    int capacity_ = 0;
    int firstOutside_ = kZero;
    std::size_t guardBytes_ = 0;
    std::size_t regionBytes_ = 0;
    void* region_ = nullptr;
    Affine* slots_ = nullptr;
};

// The three arrays, for the fault handler.
const GuardedArray* g_guarded[kArrays] = {};

// A fault in a guarded region is a formula indexing outside its array; any
// other fault takes its ordinary course (the handler is reset on entry).
void faultHandler(int, siginfo_t* info, void*) {
    for (int a = 0; a < kArrays; ++a) {
        std::int64_t index = 0;
        if (g_guarded[a] && g_guarded[a]->indexAt(info->si_addr, &index)) refuseIndex(static_cast<Array>(a), index);
    }
}

void catchFaults() {
    struct sigaction action = {};
    action.sa_sigaction = &faultHandler;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGSEGV, &action, nullptr) != 0) fail("cannot catch the faults of the guarded arrays");
}

// Refuses an input past the size the model declares that an operation, an
// array slot or a balance took: a formula read outside its array.
void refuseOutside(int node) {
    if (node == kZero) return;
    const Graph::Node& n = graph().node(node);
    if (n.kind == Graph::kInput && n.b >= kDeclaredSizes[n.a]) refuseIndex(static_cast<Array>(n.a), n.b);
}

void refuseReadsOutside(const GuardedArray* const (&arrays)[kArrays], const Affine* C) {
    const Graph& g = graph();
    for (int i = 0; i < g.size(); ++i) {
        const Graph::Node& n = g.node(i);
        if (n.kind == Graph::kInput || n.kind == Graph::kLiteral) continue;
        refuseOutside(n.a);
        if (n.kind != Graph::kNeg) refuseOutside(n.b);
    }
    auto refuseTaken = [](const Affine& v) {
        refuseOutside(v.k);
        for (int c : v.c) refuseOutside(c);
    };
    for (const GuardedArray* array : arrays)
        for (int i = 0; i < array->size(); ++i) refuseTaken((*array)[i]);
    for (int r = 0; r < N; ++r) refuseTaken(C[r]);
}

// One result of a generated function and the node it takes.
struct Result {
    std::string target;
    int node;
};

std::string literalText(double v) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return v < 0 ? "(" + text + ")" : text;
}

// A function body: for each result in turn, one line per node it needs
// that no earlier result needed, operands before the operation (the left
// before the right); then the results, all stored at the end (stores among
// the loads of W made the assembly half as slow again in the evaluation
// benchmark). The order in which the formulas' operands were evaluated does
// not show. The inputs it reads are marked in inputsRead.
std::string functionBody(const std::vector<Result>& results, std::vector<bool>& inputsRead) {
    const Graph& g = graph();
    std::vector<std::string> names(g.size());
    auto operand = [&](int i) {
        const Graph::Node& n = g.node(i);
        if (n.kind == Graph::kLiteral) return literalText(n.value);
        if (n.kind == Graph::kInput) return std::string(kArrayNames[n.a]) + "[" + std::to_string(n.b) + "]";
        return names[i];
    };
    std::ostringstream out;
    int count = 0;
    std::vector<bool> done(g.size(), false);
    for (const Result& r : results) {
        // Depth first: a node is written when both its operands are.
        std::vector<int> stack;
        if (r.node != kZero) stack.push_back(r.node);
        while (!stack.empty()) {
            const int i = stack.back();
            const Graph::Node& n = g.node(i);
            if (done[i]) {
                stack.pop_back();
                continue;
            }
            if (n.kind == Graph::kInput || n.kind == Graph::kLiteral) {
                if (n.kind == Graph::kInput) inputsRead[i] = true;
                done[i] = true;
                stack.pop_back();
                continue;
            }
            const int pending = !done[n.a] ? n.a : n.kind != Graph::kNeg && !done[n.b] ? n.b : kZero;
            if (pending != kZero) {
                stack.push_back(pending);
                continue;
            }
            std::string expression;
            switch (n.kind) {
                case Graph::kAdd: expression = operand(n.a) + " + " + operand(n.b); break;
                case Graph::kSub: expression = operand(n.a) + " - " + operand(n.b); break;
                case Graph::kMul: expression = operand(n.a) + " * " + operand(n.b); break;
                default: expression = "-" + operand(n.a); break;
            }
            names[i] = "t" + std::to_string(count++);
            out << "    const double " << names[i] << " = " << expression << ";\n";
            done[i] = true;
            stack.pop_back();
        }
    }
    for (const Result& r : results)
        out << "    " << r.target << " = " << (r.node == kZero ? std::string("0.0") : operand(r.node)) << ";\n";
    return out.str();
}

const char* const kGeneratedNote =
    "// Generated by gen_acceleration_expansion.cpp from the balance formulas of\n"
    "// acceleration_balances.hpp: do not edit; build the target\n"
    "// regenerate_acceleration_expansion after a change of the formulas.\n";

// One unit: the note, the description and the function over the given
// arrays (a parameter that the body does not read stays unnamed).
std::string unit(const std::string& description, const std::string& function, const std::vector<Array>& arrays,
                 const std::string& resultArray, const std::vector<Result>& results,
                 std::vector<bool>& inputsRead) {
    std::vector<bool> read(graph().size(), false);
    const std::string body = functionBody(results, read);
    bool arrayRead[kArrays] = {};
    for (int i = 0; i < graph().size(); ++i)
        if (read[i]) {
            arrayRead[graph().node(i).a] = true;
            inputsRead[i] = true;
        }
    std::ostringstream out;
    out << kGeneratedNote << "//\n" << description
        << "#include \"fmu/model/dynamics/acceleration_expansion.hpp\"\n\nnamespace altivex::drone {\n\nvoid "
        << function << "(";
    for (Array a : arrays) {
        if (arrayRead[a]) {
            out << "const double* " << kArrayNames[a] << ", ";
        } else {
            out << "const double* /*" << kArrayNames[a] << "*/, ";
        }
    }
    out << "double* " << resultArray << ") {\n" << body << "}\n\n}  // namespace altivex::drone\n";
    return out.str();
}

// Fails unless path names nothing yet or a regular file (not a link).
void checkReplaceable(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        fail(path + " is not a regular file; nothing written");
}

void write(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_acceleration_expansion FOLDER\n");
        return 2;
    }
    Graph& g = graph();
    GuardedArray W(kW, kDeclaredSizes[kW]), X(kX, kDeclaredSizes[kX]), DP(kDP, kDeclaredSizes[kDP]);
    const GuardedArray* const arrays[kArrays] = {&W, &X, &DP};
    for (int a = 0; a < kArrays; ++a) g_guarded[a] = arrays[a];
    catchFaults();
    const std::vector<Affine> inputs(W.data(), W.data() + W.size());
    Affine x[N], C[N];
    for (int i = 0; i < N; ++i) x[i] = Affine::unknown(i);
    altivex::drone::accelerationBalances(W.data(), X.data(), DP.data(), x, C);
    for (const GuardedArray* array : arrays) array->refuseWritesOutside();
    refuseReadsOutside(arrays, C);

    std::vector<Result> coefficients, knownParts;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            if (C[r].c[c] != kZero) coefficients.push_back({"A[" + std::to_string(r + N * c) + "]", C[r].c[c]});
    for (int r = 0; r < N; ++r) knownParts.push_back({"b[" + std::to_string(r) + "]", g.neg(C[r].k)});

    std::vector<bool> inputsRead(g.size(), false);
    const std::string coefficientsText = unit(
        "// The coefficients of the drone's ten balances in the ten coupled\n"
        "// accelerations (A, 10 x 10, column-major): every body's inertial force and\n"
        "// torque and the loads the parts pass to each other, expanded in the\n"
        "// accelerations and collected per balance. Only the " +
            std::to_string(coefficients.size()) +
            " entries that the\n"
            "// balances contain are written.\n",
        "accelerationCoefficients", {kW, kDP}, "A", coefficients, inputsRead);
    const std::string knownText = unit(
        "// The known parts of the drone's ten balances, negated (b): each balance\n"
        "// with all ten accelerations zero (velocity, gravity and gyroscopic terms,\n"
        "// the Coriolis and arm-centripetal terms and the applied loads).\n",
        "accelerationKnownParts", {kW, kX, kDP}, "b", knownParts, inputsRead);
    // The balances read each auxiliary they read before they write it: the
    // expansion then reads nothing that an evaluation of the balances writes.
    for (int i = 0; i < W.size(); ++i) {
        const bool written = W[i].k != inputs[i].k || !W[i].known();
        if (written && inputsRead[inputs[i].k])
            fail("the balances read W[" + std::to_string(i) + "] after they write it");
    }
    const std::string folder = argv[1];
    const std::string coefficientsPath = folder + "/acceleration_coefficients.cpp";
    const std::string knownPath = folder + "/acceleration_known_parts.cpp";
    checkReplaceable(coefficientsPath);
    checkReplaceable(knownPath);
    write(coefficientsPath, coefficientsText);
    write(knownPath, knownText);
    return 0;
}
