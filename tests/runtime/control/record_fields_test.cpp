// The field count and the classification checks that keep FMU states from
// sharing memory between a state and its instance: a field added without a
// classification, a field named twice and a copied pointer must be caught.
#include "runtime/control/record_fields.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "runtime/control/fmu_state_fields.hpp"

namespace {

using krt::record_fields::Bases;
using krt::record_fields::classifiesEveryField;
using krt::record_fields::copiesOnlyValues;
using krt::record_fields::fieldCount;
using krt::record_fields::hasFieldCount;
using krt::record_fields::isValue;
using krt::record_fields::listsNoFieldTwice;
using krt::record_fields::Members;
using krt::record_fields::noFieldTwiceReached;

struct Inner {
    double a;
    int b;
};
struct Base {
    int id;
    std::uint8_t flags;
};
enum class Kind : std::uint8_t { plain, nested };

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
// A group and a record with a base record, as the instance record has.
struct Holder {
    Inner inner;
    Derived derived;
    Kind kind;
};

struct SampleComplete {
    using R = Sample;
    using Kept = Members<&R::text, &R::hook, &R::name>;
    using Copied = Members<&R::x, &R::words, &R::table>;
    using Groups = Members<&R::inner>;
};
struct SampleMissing {  // `name` has no place
    using R = Sample;
    using Kept = Members<&R::text, &R::hook>;
    using Copied = Members<&R::x, &R::words, &R::table>;
    using Groups = Members<&R::inner>;
};
struct SampleTwice {  // `words` twice, `name` missing: the count alone passes
    using R = Sample;
    using Kept = Members<&R::text, &R::hook>;
    using Copied = Members<&R::x, &R::words, &R::table, &R::words>;
    using Groups = Members<&R::inner>;
};
struct SamplePointerCopied {  // the string pointer taken from the source
    using R = Sample;
    using Kept = Members<&R::text, &R::hook>;
    using Copied = Members<&R::x, &R::words, &R::table, &R::name>;
    using Groups = Members<&R::inner>;
};
struct SampleHookCopied {  // the callback taken from the source
    using R = Sample;
    using Kept = Members<&R::text, &R::name>;
    using Copied = Members<&R::x, &R::words, &R::table, &R::hook>;
    using Groups = Members<&R::inner>;
};
struct SampleRecordCopied {  // a record copied whole instead of classified
    using R = Sample;
    using Kept = Members<&R::text, &R::hook, &R::name>;
    using Copied = Members<&R::x, &R::words, &R::table, &R::inner>;
    using Groups = Members<>;
};
struct DerivedComplete {
    using R = Derived;
    using BaseRecords = Bases<Base>;
    using Kept = Members<&R::where>;
    using Copied = Members<&R::value>;
    using Groups = Members<>;
};
struct DerivedWithoutBase {
    using R = Derived;
    using Kept = Members<&R::where>;
    using Copied = Members<&R::value>;
    using Groups = Members<>;
};

// A family of classifications reached from Holder, each field once; the
// two below name a field twice in the group, or in the base record.
template <class R>
struct Sound;
template <>
struct Sound<Inner> {
    using Kept = Members<>;
    using Copied = Members<&Inner::a, &Inner::b>;
    using Groups = Members<>;
};
template <>
struct Sound<Base> {
    using Kept = Members<>;
    using Copied = Members<&Base::id, &Base::flags>;
    using Groups = Members<>;
};
template <>
struct Sound<Derived> : DerivedComplete {};
template <>
struct Sound<Holder> {
    using Kept = Members<>;
    using Copied = Members<&Holder::kind>;
    using Groups = Members<&Holder::inner, &Holder::derived>;
};

template <class R>
struct RepeatInGroup : Sound<R> {};
template <>
struct RepeatInGroup<Inner> : Sound<Inner> {
    using Copied = Members<&Inner::a, &Inner::a>;
};

template <class R>
struct RepeatInBase : Sound<R> {};
template <>
struct RepeatInBase<Base> : Sound<Base> {
    using Copied = Members<&Base::id, &Base::id>;
};

TEST(RecordFields, CountsEachFieldAndBaseOnce) {
    static_assert(fieldCount<Inner>() == 2);
    static_assert(fieldCount<Sample>() == 7);
    static_assert(fieldCount<Derived>() == 3);  // the base and two fields
    static_assert(fieldCount<Base>() == 2);
    static_assert(hasFieldCount<Sample, 7>());
    static_assert(!hasFieldCount<Sample, 6>() && !hasFieldCount<Sample, 8>());
    static_assert(hasFieldCount<Derived, 3>() && !hasFieldCount<Derived, 4>());
}

TEST(RecordFields, ValuesAreArithmeticOrEnumerationsOrArraysOfThese) {
    static_assert(isValue<double> && isValue<bool> && isValue<char> && isValue<Kind>);
    static_assert(isValue<std::int32_t[5]> && isValue<double[3][4]> && isValue<Kind[2]>);
    static_assert(!isValue<char*> && !isValue<const char*> && !isValue<void (*)(int)> && !isValue<double* [4]>);
    static_assert(!isValue<Inner> && !isValue<Inner[2]> && !isValue<std::nullptr_t>);
}

TEST(RecordFields, AClassificationMustNameEveryFieldExactlyOnce) {
    static_assert(classifiesEveryField<Sample, SampleComplete>() && listsNoFieldTwice<SampleComplete>());
    static_assert(!classifiesEveryField<Sample, SampleMissing>());
    static_assert(classifiesEveryField<Sample, SampleTwice>() && !listsNoFieldTwice<SampleTwice>());
    static_assert(classifiesEveryField<Derived, DerivedComplete>());
    static_assert(!classifiesEveryField<Derived, DerivedWithoutBase>());
}

TEST(RecordFields, OnlyValuesAreCopied) {
    static_assert(copiesOnlyValues<SampleComplete>() && copiesOnlyValues<DerivedComplete>());
    static_assert(classifiesEveryField<Sample, SamplePointerCopied>() && !copiesOnlyValues<SamplePointerCopied>());
    static_assert(classifiesEveryField<Sample, SampleHookCopied>() && !copiesOnlyValues<SampleHookCopied>());
    static_assert(classifiesEveryField<Sample, SampleRecordCopied>() && !copiesOnlyValues<SampleRecordCopied>());
}

TEST(RecordFields, ARepeatIsFoundInGroupsAndBaseRecords) {
    static_assert(noFieldTwiceReached<Sound, Holder>());
    static_assert(!noFieldTwiceReached<RepeatInGroup, Holder>());
    static_assert(!noFieldTwiceReached<RepeatInBase, Holder>());
}

// The instance record itself and the groups with most fields (the FMU-state
// engine checks the count and the copied values of every group it reaches
// when it is compiled); no field is named twice anywhere below it.
TEST(RecordFields, TheInstanceRecordIsClassified) {
    static_assert(classifiesEveryField<KorvaneThreadData, krt::FmuStateFields<KorvaneThreadData>>());
    static_assert(classifiesEveryField<krt::ControlState, krt::FmuStateFields<krt::ControlState>>());
    static_assert(classifiesEveryField<krt::DriverRunState, krt::FmuStateFields<krt::DriverRunState>>());
    static_assert(classifiesEveryField<krt::RunOptions, krt::FmuStateFields<krt::RunOptions>>());
    static_assert(copiesOnlyValues<krt::FmuStateFields<krt::ControlState>>());
    static_assert(noFieldTwiceReached<krt::FmuStateFields, KorvaneThreadData>());
}

}  // namespace
