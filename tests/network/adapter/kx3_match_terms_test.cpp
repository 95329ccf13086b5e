// Versions and match terms: which build texts count as releases, the pool
// text, and which offered rule words are accepted and what they grant.
#include <gtest/gtest.h>

#include <string>

#include "network/adapter/match_terms.h"

namespace {

const std::string label = "v0.1.7-online-preview";

TEST(Kx3Versions, OnlineVersion)
{
    struct Row {
        const char* version;
        bool release;
    };
    const Row rows[] = {
        {"v0.1.23-alpha", true},
        {"v2.0.0", true},
        {"v1.2.3-rc-2", true},           // no "-g" part
        {"v10.20.30-beta2-x", true},
        {"v1.2.3-g", true},              // the "-g" sits right after the numbers
        {"v1.2.3-rc-gabc", true},        // "rc" before the "-g" is no count
        {"v1.2.3-x7-g3f", true},         // nor "x7": digits from its first character
        {"v1.2.3-rc-7-g", true},         // nothing after the "g"
        {"v1.2.3-rc-7-gxyz", true},      // not hexadecimal
        {"v0.1.23-alpha-14-g3f2a9c1", false},
        {"v0.1.23-5-gabc", false},
        {"dev", false},
        {"", false},
        {"v1.2", false},
        {"v1.2.3-Beta", false},
        {"v1.2.3-rc-7-g3F", false},      // upper case is outside the release form
        {"v1.2.3-", false},
        {"v1.2.3-1a", false},
        {"v1.2.3-a_b", false},
        {"v1.2.3.4", false},
        {"v1..3", false},
        {"v1.2.", false},
        {"1.2.3", false},
        {"V1.2.3", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(kx3net::online_version(r.version), r.release ? label : std::string(r.version)) << r.version;
}

TEST(Kx3Versions, PoolVersion)
{
    EXPECT_EQ(kx3net::pool_version(label + "+zelvra3+stage"), label + "+host1");
    EXPECT_EQ(kx3net::pool_version(label), label + "+host1");
    EXPECT_EQ(kx3net::pool_version("dev+1v1"), "dev+host1");
    EXPECT_EQ(kx3net::pool_version(""), "+host1");
}

TEST(Kx3Terms, OfferedTerms)
{
    const std::string own = label + "+zelvra3+stage";
    const std::string pool = label + "+host1";
    struct Row {
        std::string offered;
        bool team_edition;
        bool accepted;
        kx3net::Terms want;  // for accepted rows
    };
    using T = kx3net::Terms;
    const Row rows[] = {
        {label, false, true, T{}},
        {label, true, true, T{false, false, false, false, 0}},
        {label + "+stage+zelvra3", false, true, T{false, true, false, true, -1}},
        {label + "+zelvra3+stage", true, true, T{false, true, false, true, 0}},
        {label + "+zelvra2", false, true, T{false, true, true, false, -1}},
        {label + "+zelvra", true, true, T{false, true, true, false, 0}},
        {label + "+1v1+stage", true, true, T{false, false, false, true, 1}},
        {pool, false, true, T{true, false, false, false, -1}},
        {pool, true, true, T{true, false, false, false, -1}},
        {pool + "+zelvra3", true, true, T{true, true, false, false, -1}},
        {pool + "+zelvra2", false, true, T{true, true, true, false, -1}},
        {pool + "+zelvra", true, true, T{true, true, true, false, -1}},
        // Refused.
        {label + "+stage+stage", false, false, T{}},
        {label + "+zelvra3+zelvra", true, false, T{}},
        {label + "+zelvra3+zelvra2", false, false, T{}},
        {label + "+zelvra", false, false, T{}},   // the Brennik boss word in the base edition
        {label + "+zelvra2", true, false, T{}},
        {label + "+1v1", false, false, T{}},
        {label + "+1v1+1v1", true, false, T{}},
        {label + "+host2", false, false, T{}},
        {pool + "+stage", false, false, T{}},
        {label + "+", false, false, T{}},
        {label + "+stage+", false, false, T{}},
        {label + "x", false, false, T{}},
        {"v0.1.6", false, false, T{}},
        {"", false, false, T{}},
    };
    for (const Row& r : rows) {
        kx3net::Terms got;
        got.stage_select = true;  // stale values from an earlier offer
        got.one_on_one = 7;
        const bool ok = kx3net::terms_of(r.offered, own, pool, r.team_edition, got);
        EXPECT_EQ(ok, r.accepted) << r.offered << " team " << r.team_edition;
        if (!ok || !r.accepted)
            continue;
        EXPECT_EQ(got.host_trailer, r.want.host_trailer) << r.offered;
        EXPECT_EQ(got.zelvra, r.want.zelvra) << r.offered;
        EXPECT_EQ(got.zelvra_short, r.want.zelvra_short) << r.offered;
        EXPECT_EQ(got.stage_select, r.want.stage_select) << r.offered;
        EXPECT_EQ(got.one_on_one, r.want.one_on_one) << r.offered << " team " << r.team_edition;
    }
}

}  // namespace
