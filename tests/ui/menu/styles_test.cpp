// Every class and id that the online screens put in their markup has a rule
// in a style sheet that the custom-page document links, so those screens
// never fall back to bare text. The tables list the classes screen by screen
// as the screens emit them.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The classes and ids named in the selectors of a sheet (not in its values,
// where "#0b1222" is a colour and ".5dp" a length).
struct Names {
    std::set<std::string> classes, ids;
};

void scan_selectors(const std::string& sheet, Names& out) {
    std::string text;
    for (size_t i = 0; i < sheet.size(); ++i) {
        if (sheet.compare(i, 2, "/*") == 0) {
            size_t end = sheet.find("*/", i + 2);
            if (end == std::string::npos) break;
            i = end + 1;
            continue;
        }
        text += sheet[i];
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find('{', pos);
        if (open == std::string::npos) break;
        std::string selector = text.substr(pos, open - pos);
        for (size_t i = 0; i < selector.size(); ++i) {
            char c = selector[i];
            if (c != '.' && c != '#') continue;
            size_t j = i + 1;
            while (j < selector.size() && (std::isalnum((unsigned char)selector[j]) || selector[j] == '-' || selector[j] == '_'))
                ++j;
            if (j > i + 1) (c == '.' ? out.classes : out.ids).insert(selector.substr(i + 1, j - i - 1));
            i = j - 1;
        }
        size_t close = text.find('}', open);
        if (close == std::string::npos) break;
        pos = close + 1;
    }
}

// The sheets a document links, read from the assets folder.
Names linked_names(const char* document, std::vector<std::string>* sheets = nullptr) {
    Names names;
    fs::path dir = fs::path(KX3_ASSETS_DIR) / "ui";
    std::string rml = read(dir / document);
    const std::string key = "href=\"";
    for (size_t at = rml.find(key); at != std::string::npos; at = rml.find(key, at + 1)) {
        size_t end = rml.find('"', at + key.size());
        std::string href = rml.substr(at + key.size(), end - at - key.size());
        if (sheets) sheets->push_back(href);
        scan_selectors(read(dir / href), names);
    }
    return names;
}

TEST(MenuStyles, SelectorScanSkipsValuesAndComments) {
    Names n;
    scan_selectors("/* .gone { color: red; } */\n.a .b:hover, #c > .d.e { color: #fff; width: .5dp; }\n.f{}", n);
    EXPECT_EQ(n.classes, (std::set<std::string>{"a", "b", "d", "e", "f"}));
    EXPECT_EQ(n.ids, (std::set<std::string>{"c"}));
}

TEST(MenuStyles, CustomPageDocumentLinksTheOnlineSheet) {
    std::vector<std::string> sheets;
    linked_names("screen.rml", &sheets);
    EXPECT_EQ(sheets, (std::vector<std::string>{"base.rcss", "screen.rcss", "online.rcss", "flags.rcss"}));
}

struct Screen {
    const char* name;
    std::vector<const char*> classes;
};

// Classes each screen's markup carries, with the variant classes that only
// appear beside another (a chip's "turn", a box's "set").
const Screen kScreens[] = {
    {"shared frame and buttons",
     {"scr", "col", "title", "red", "sub", "small", "status", "good", "bad", "plain", "problem", "btns", "row", "btn",
      "selected", "note", "quiet", "flag", "r", "s", "hb", "key", "foot", "hint", "why"}},
    {"steps", {"stepsat", "steps", "st", "now", "done", "dot", "pip", "lbl", "ln"}},
    {"host by address", {"address", "addresses", "many", "addr", "ip", "nic"}},
    {"match over", {"mini", "n", "me", "score", "vs", "stats", "stat", "v", "l", "relay"}},
    {"letter boxes and keyboard",
     {"codes", "name", "box", "nm", "set", "on", "caret", "dash", "y", "big", "kb", "kbrow", "k", "wide", "ok", "typed",
      "line", "roomname"}},
    {"create room",
     {"crtitle", "crcol", "crow", "last", "cl", "cv", "fbox", "arrow", "back", "crbox", "crlist", "scrolls", "crstrip",
      "crproblem", "crbar", "crfoot", "crgo"}},
    {"room page", {"panes", "pane", "ph", "pvs", "psc", "pq"}},
    {"rooms browser",
     {"bhead", "btitle", "bgame", "chip", "bchip", "who", "bacts", "ab", "abmore", "abgap", "abs", "live", "bfilt", "bf",
      "bcount", "bnewc", "blist", "bcols", "c1", "c2", "c3", "c5", "c7", "brow", "qm", "nohost", "mark", "open", "pn",
      "sc", "wt", "bicon", "bempty", "bempty2", "bsb", "bsbt", "bnote", "bproblem"}},
    {"rooms 2 room",
     {"r2room", "r2cols", "r2left", "r2right", "r2title", "long", "r2code", "r2status", "r2chip", "turn", "watch",
      "ready", "away", "r2card", "r2seat", "r2sn", "r2st", "r2vs", "r2wait", "r2btns", "r2lh", "r2lc", "r2list", "r2row",
      "r2empty", "r2more", "r2n", "r2nf", "r2nm", "r2t", "you", "next", "r2watch", "r2foot", "r2help", "r2note", "r2f"}},
};

TEST(MenuStyles, EveryOnlineScreenClassHasARule) {
    Names names = linked_names("screen.rml");
    for (const Screen& screen : kScreens)
        for (const char* cls : screen.classes)
            EXPECT_TRUE(names.classes.count(cls)) << screen.name << ": no rule for the class \"" << cls << "\"";
    // The framework's note areas, which the Rooms 2 room also names in its foot.
    for (const char* id : {"screen", "pagehelp", "pagenote"})
        EXPECT_TRUE(names.ids.count(id)) << "no rule for the id \"" << id << "\"";
}

} // namespace
