// Field classification of plain records: how many fields an aggregate has,
// and whether a classification lists each of them exactly once.
//
// A classification of record R is a type with three tuples of pointers to
// R's members, `kept`, `copied` and `groups`, and, when R has base records,
// `bases`: a tuple of std::type_identity of each. The count comes from aggregate
// initialisation: R{{f}, {f}, ...} compiles with at most as many braced
// initialisers as R has bases and fields (each braced one initialises
// exactly one base or field, an array included).
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace krt::record_fields {

// Converts to any field type; only named in unevaluated operands.
struct AnyField {
    template <class T>
    constexpr operator T() const noexcept;  // NOLINT(google-explicit-constructor)
};

template <class R, std::size_t... I>
constexpr bool initialisableWith(std::index_sequence<I...>) {
    return requires { R{{(static_cast<void>(I), AnyField{})}...}; };
}

template <class R, std::size_t N = 0>
constexpr std::size_t fieldCount() {
    static_assert(std::is_aggregate_v<R>, "only aggregates are counted");
    if constexpr (!initialisableWith<R>(std::make_index_sequence<N + 1>{}))
        return N;
    else
        return fieldCount<R, N + 1>();
}

template <class Tuple>
constexpr std::size_t sizeOf(const Tuple&) {
    return std::tuple_size_v<Tuple>;
}

// Whether two member pointers name the same field (different types never do).
template <class A, class B>
constexpr bool sameField(A a, B b) {
    if constexpr (std::is_same_v<A, B>)
        return a == b;
    else
        return false;
}

// The base records a classification names (none when it has no `bases`).
template <class C>
constexpr auto basesOf() {
    if constexpr (requires { C::bases; })
        return C::bases;
    else
        return std::tuple<>{};
}

// Whether any field appears twice among the classification's lists.
template <class C>
constexpr bool hasRepeats() {
    const auto all = std::tuple_cat(C::kept, C::copied, C::groups);
    bool repeat = false;
    std::apply(
        [&](auto... outer) {
            std::size_t i = 0;
            (
                [&](auto a) {
                    std::size_t j = 0;
                    std::apply([&](auto... inner) { ((repeat |= (j++ > i && sameField(a, inner))), ...); }, all);
                    ++i;
                }(outer),
                ...);
        },
        all);
    return repeat;
}

// Every field of R is in exactly one of C's lists.
template <class R, class C>
constexpr bool classifiesEveryField() {
    return sizeOf(C::kept) + sizeOf(C::copied) + sizeOf(C::groups) + sizeOf(basesOf<C>()) == fieldCount<R>() &&
           !hasRepeats<C>();
}

}  // namespace krt::record_fields
