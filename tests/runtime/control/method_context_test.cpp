#include <gtest/gtest.h>

#include <memory>

#include "runtime/base/thread_data.hpp"
#include "runtime/control/method_context.hpp"
#include "runtime/control/method_table.hpp"

namespace {

std::unique_ptr<KorvaneThreadData> freshInstance() {
    auto d = std::make_unique<KorvaneThreadData>();
    korvaneSetThreadData(d.get());
    korvaneResetThreadDataDefault();
    korvaneSetThreadData(nullptr);
    return d;
}

// Each routine gets the record it keeps between calls: LSODE shares the
// Nordsieck part of LSODAR's record, IDASSL runs DASSL's matrix code on
// DASSL's record, the explicit methods keep only the shared words.
TEST(MethodContext, EachMethodGetsItsOwnRecord) {
    auto d = freshInstance();
    krt::MethodStates& m = d->simControl.methods;
    const struct {
        int method;
        const void* record;
    } rows[] = {
        {krt::kMethodDeabm, nullptr},
        {krt::kMethodLsode1, &m.nordsieck.nordsieck},
        {krt::kMethodLsode2, &m.nordsieck.nordsieck},
        {krt::kMethodLsodar, &m.nordsieck},
        {krt::kMethodDopri5, nullptr},
        {krt::kMethodDopri8, nullptr},
        {krt::kMethodGrk4t, nullptr},
        {krt::kMethodDassl, &m.dassl},
        {krt::kMethodOdassl, &m.odassl},
        {krt::kMethodMexx, &m.mexx},
        {krt::kMethodEuler, nullptr},
        {krt::kMethodIdassl, &m.dassl},
    };
    for (const auto& row : rows) {
        const krt::IntegrationContext ctx = krt::methodContext(*d, row.method);
        EXPECT_EQ(ctx.state, row.record) << row.method;
        EXPECT_EQ(ctx.words, &m.words) << row.method;
        EXPECT_EQ(ctx.inlineCorrector, &d->inlineCorrector) << row.method;
        EXPECT_EQ(ctx.method, row.method);
    }
}

// The model's column groups reach the methods only from interface version 5
// on and only when all three parts are given.
TEST(MethodContext, ColumnGroupsNeedVersionFiveAndAllParts) {
    auto d = freshInstance();
    std::int32_t groups[3] = {1, 1, 1};
    std::int64_t maps[2] = {};
    double saved[2] = {};
    const struct {
        int version;
        bool withMaps;
        bool given;
    } rows[] = {{4, true, false}, {5, true, true}, {9, true, true}, {5, false, false}};
    for (const auto& row : rows) {
        d->interface.version = row.version;
        d->interface.jacobianGroups = groups;
        d->interface.jacobianRowMaps = row.withMaps ? maps : nullptr;
        d->interface.jacobianBase = saved;
        const krt::ColumnGroups g = krt::methodContext(*d, krt::kMethodLsodar).columnGroups;
        EXPECT_EQ(g.list, row.given ? groups : nullptr) << row.version;
        EXPECT_EQ(g.rowMaps, row.given ? static_cast<const void*>(maps) : nullptr) << row.version;
        EXPECT_EQ(g.saved, row.given ? saved : nullptr) << row.version;
    }
}

}  // namespace
