// What the Online menu's tests read off a page: its rows' labels, and whether
// it is the rooms browser.
#pragma once

#include <string>
#include <vector>

#include "ui/menu/menu_page.h"

namespace kxtest {

inline std::vector<std::string> labels(const menu_page& p)
{
    std::vector<std::string> out;
    for (const menu_item& r : p.rows)
        out.push_back(r.label);
    return out;
}

// The Online page of a player outside any room: the rooms browser, its name
// row, then QUICK MATCH.
inline bool is_browser(const menu_page& p)
{
    return p.rows.size() >= 8 && p.rows[0].label == "Your name" && p.rows[1].label == "QUICK MATCH";
}

}  // namespace kxtest
