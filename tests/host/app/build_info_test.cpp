// The build's identity: version, date and short revision, the revision the
// one git itself gives for the sources; and the configure step's answer for
// a folder that is no git checkout.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/app/app.h"
#include "host/app/build_info.h"
#include "host/temp_folder.h"

namespace {

// "Nov 29 2026": a capital and two small letters, the day (a blank before a
// single digit), the year.
bool a_date(const std::string& t)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return t.size() == 11 && t[0] >= 'A' && t[0] <= 'Z' && t[1] >= 'a' && t[1] <= 'z' && t[2] >= 'a' &&
           t[2] <= 'z' && t[3] == ' ' && (t[4] == ' ' || (t[4] >= '1' && t[4] <= '3')) && digit(t[5]) &&
           t[6] == ' ' && digit(t[7]) && digit(t[8]) && digit(t[9]) && digit(t[10]);
}

bool hexadecimal(const std::string& t)
{
    return !t.empty() && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A command's standard output, its last line end cut.
std::string output_of(const std::string& command)
{
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        ::pclose(p);
    }
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(BuildIdentity, VersionDateAndTheSourcesRevision)
{
    EXPECT_TRUE(a_date(host::build_date())) << host::build_date();
    const std::string git = output_of("git -C '" KX3_SOURCE_DIR "' rev-parse --short=7 HEAD 2>/dev/null");
    if (git.size() >= 7 && hexadecimal(git))
        EXPECT_EQ(host::build_revision(), git.substr(0, 7));
    else
        EXPECT_STREQ(host::build_revision(), "outside-git") << git;
    EXPECT_EQ(host::build_id(), std::string(host::VERSION) + " " + host::build_date() + " " + host::build_revision());
}

TEST(BuildIdentity, SourcesOutsideGitSaySo)
{
    kxtest::TempFolder folder;
    const std::string said = output_of("'" KX3_CMAKE "' -DKX3_IDENTITY_OF='" + folder.path.string() + "' -P '" +
                                       KX3_SOURCE_DIR "/cmake/BuildIdentity.cmake' 2>&1");
    EXPECT_NE(said.find("revision: outside-git"), std::string::npos) << said;
    const size_t date = said.find("date: ");
    ASSERT_NE(date, std::string::npos) << said;
    EXPECT_TRUE(a_date(said.substr(date + 6, 11))) << said;
}

}  // namespace
