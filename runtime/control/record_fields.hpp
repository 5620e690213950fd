// Field classification of plain records: how many fields an aggregate has,
// and whether a classification gives each of them a place.
//
// A classification of record R is a type with three lists of R's members,
// `Kept`, `Copied` and `Groups` (each a Members<&R::a, ...>), and, when R
// has base records, `BaseRecords` (a Bases<B, ...>). The lists are template
// arguments, so naming them instantiates nothing.
//
// The user of a classification checks the count (linear in the fields) and
// that only values are copied; that no field is named twice, the costlier
// check, is left to a test.
//
// The field count comes from aggregate initialisation: R{{f}, {f}, ...}
// compiles with at most as many braced initialisers as R has bases and
// fields (each braced one initialises exactly one base or field, an array
// included).
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace krt::record_fields {

template <auto... M>
struct Members {
    static constexpr std::size_t size = sizeof...(M);
};

template <class... B>
struct Bases {
    static constexpr std::size_t size = sizeof...(B);
};

// Converts to any field type; only named in unevaluated operands.
struct AnyField {
    template <class T>
    constexpr operator T() const noexcept;  // NOLINT(google-explicit-constructor)
};

template <class R, std::size_t... I>
constexpr bool initialisableWith(std::index_sequence<I...>) {
    return requires { R{{(static_cast<void>(I), AnyField{})}...}; };
}

// Whether R has exactly n bases and fields: two checks of n and n + 1
// initialisers, linear in n.
template <class R, std::size_t N>
constexpr bool hasFieldCount() {
    static_assert(std::is_aggregate_v<R>, "only aggregates are counted");
    return initialisableWith<R>(std::make_index_sequence<N>{}) &&
           !initialisableWith<R>(std::make_index_sequence<N + 1>{});
}

// The number of bases and fields of R, found by trying one initialiser
// more at a time (quadratic: for tests, where no count is known).
template <class R, std::size_t N = 0>
constexpr std::size_t fieldCount() {
    static_assert(std::is_aggregate_v<R>, "only aggregates are counted");
    if constexpr (!initialisableWith<R>(std::make_index_sequence<N + 1>{}))
        return N;
    else
        return fieldCount<R, N + 1>();
}

template <class Pointer>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
    using type = T;
};
template <auto M>
using MemberType = typename MemberOf<decltype(M)>::type;

// A value: arithmetic or an enumeration, or an array of these. Copying it
// shares nothing between two instances, whereas a pointer, a handle in a
// record or a callback would.
template <class T>
inline constexpr bool isValue =
    std::is_arithmetic_v<std::remove_all_extents_t<T>> || std::is_enum_v<std::remove_all_extents_t<T>>;

template <auto... M>
constexpr bool allValues(Members<M...>) {
    return (isValue<MemberType<M>> && ...);
}

// The base records a classification names (none when it has no `BaseRecords`).
template <class C>
constexpr auto basesOf() {
    if constexpr (requires { typename C::BaseRecords; })
        return typename C::BaseRecords{};
    else
        return Bases<>{};
}

// As many places in C's lists as R has fields and bases. With
// listsNoFieldTwice it makes every field listed exactly once.
template <class R, class C>
constexpr bool classifiesEveryField() {
    constexpr std::size_t listed =
        C::Kept::size + C::Copied::size + C::Groups::size + decltype(basesOf<C>())::size;
    return hasFieldCount<R, listed>();
}

// Every field C copies is a value.
template <class C>
constexpr bool copiesOnlyValues() {
    return allValues(typename C::Copied{});
}

// One base class per listed member, numbered: a member listed twice makes
// its Members<M> an ambiguous base, to which the pointer does not convert.
template <std::size_t I, auto M>
struct Slot : Members<M> {};
template <class Numbers, auto... M>
struct Slots;
template <std::size_t... I, auto... M>
struct Slots<std::index_sequence<I...>, M...> : Slot<I, M>... {};

template <auto... M>
constexpr bool noRepeats(Members<M...>) {
    using All = Slots<std::make_index_sequence<sizeof...(M)>, M...>;
    return (std::is_convertible_v<All*, Members<M>*> && ...);
}

template <auto... K, auto... C, auto... G>
constexpr auto allListed(Members<K...>, Members<C...>, Members<G...>) {
    return Members<K..., C..., G...>{};
}

// No field named twice in C's lists (checked in a test: the count alone is
// what each build of the classification's user checks).
template <class C>
constexpr bool listsNoFieldTwice() {
    return noRepeats(allListed(typename C::Kept{}, typename C::Copied{}, typename C::Groups{}));
}

template <template <class> class Fields, class R>
constexpr bool noFieldTwiceReached();

template <template <class> class Fields, auto... G>
constexpr bool noFieldTwiceInGroups(Members<G...>) {
    return (noFieldTwiceReached<Fields, MemberType<G>>() && ...);
}

template <template <class> class Fields, class... B>
constexpr bool noFieldTwiceInBases(Bases<B...>) {
    return (noFieldTwiceReached<Fields, B>() && ...);
}

// listsNoFieldTwice for the classification Fields<R> and every group and
// base record reached from it.
template <template <class> class Fields, class R>
constexpr bool noFieldTwiceReached() {
    using C = Fields<R>;
    return listsNoFieldTwice<C>() && noFieldTwiceInGroups<Fields>(typename C::Groups{}) &&
           noFieldTwiceInBases<Fields>(basesOf<C>());
}

}  // namespace krt::record_fields
