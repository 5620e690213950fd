// The field count and the classification check that keep FMU states from
// sharing memory between a state and its instance: a field added without a
// classification must be caught.
#include "runtime/control/record_fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <type_traits>

#include "runtime/control/fmu_state_fields.hpp"

namespace {

using krt::record_fields::classifiesEveryField;
using krt::record_fields::fieldCount;

struct Inner {
    double a;
    int b;
};
struct Base {
    int id;
};

// Scalars, arrays (one field each, also of two dimensions), a nested
// record, pointers, a function pointer and default member initialisers.
struct Sample {
    double x = 1.0;
    std::int32_t words[5];
    double table[3][4];
    Inner inner;
    char* text;
    void (*hook)(int);
    const char* name = "?";
};
struct Derived : Base {
    double value;
    Inner* where;
};

struct SampleComplete {
    using R = Sample;
    static constexpr auto kept = std::tuple{&R::text, &R::hook};
    static constexpr auto copied = std::tuple{&R::x, &R::words, &R::table, &R::name};
    static constexpr auto groups = std::tuple{&R::inner};
};
struct SampleMissing {  // `name` has no place
    using R = Sample;
    static constexpr auto kept = std::tuple{&R::text, &R::hook};
    static constexpr auto copied = std::tuple{&R::x, &R::words, &R::table};
    static constexpr auto groups = std::tuple{&R::inner};
};
struct SampleTwice {  // `text` twice, `name` missing: the count alone would pass
    using R = Sample;
    static constexpr auto kept = std::tuple{&R::text, &R::hook};
    static constexpr auto copied = std::tuple{&R::x, &R::words, &R::table, &R::text};
    static constexpr auto groups = std::tuple{&R::inner};
};
struct DerivedComplete {
    using R = Derived;
    static constexpr auto bases = std::tuple<std::type_identity<Base>>{};
    static constexpr auto kept = std::tuple{&R::where};
    static constexpr auto copied = std::tuple{&R::value};
    static constexpr auto groups = std::tuple<>{};
};
struct DerivedWithoutBase {
    using R = Derived;
    static constexpr auto kept = std::tuple{&R::where};
    static constexpr auto copied = std::tuple{&R::value};
    static constexpr auto groups = std::tuple<>{};
};

TEST(RecordFields, CountsEachFieldAndBaseOnce) {
    static_assert(fieldCount<Inner>() == 2);
    static_assert(fieldCount<Sample>() == 7);
    static_assert(fieldCount<Derived>() == 3);  // the base and two fields
    static_assert(fieldCount<Base>() == 1);
}

TEST(RecordFields, AClassificationMustNameEveryFieldExactlyOnce) {
    static_assert(classifiesEveryField<Sample, SampleComplete>());
    static_assert(!classifiesEveryField<Sample, SampleMissing>());
    static_assert(!classifiesEveryField<Sample, SampleTwice>());
    static_assert(classifiesEveryField<Derived, DerivedComplete>());
    static_assert(!classifiesEveryField<Derived, DerivedWithoutBase>());
}

// The instance record itself and the groups with most fields (the FMU-state
// engine checks every group it reaches when it is compiled).
TEST(RecordFields, TheInstanceRecordIsClassified) {
    static_assert(classifiesEveryField<KorvaneThreadData, krt::FmuStateFields<KorvaneThreadData>>());
    static_assert(classifiesEveryField<krt::ControlState, krt::FmuStateFields<krt::ControlState>>());
    static_assert(classifiesEveryField<krt::DriverRunState, krt::FmuStateFields<krt::DriverRunState>>());
    static_assert(classifiesEveryField<krt::RunOptions, krt::FmuStateFields<krt::RunOptions>>());
}

}  // namespace
