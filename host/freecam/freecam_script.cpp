/*
 * Turns two kinds of test text into data: a one-line script into a list of commands with their
 * frames, and a path file into the keys, orbits, events and flags of a Path. The path reader cuts
 * each line into words and hands them to a line parser, which checks a timed line before appending
 * its entry. One running time passes from line to line, so a time written with "+" counts on from
 * the timed line before it. Entries keep the file's order and are not sorted here, although
 * key_pose expects its keys sorted by time.
 */
#include "host/freecam/freecam_script.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace freecam {

namespace {

constexpr float DEG = std::numbers::pi_v<float> / 180;

// A number as decimal floating-point text; a word that is not one reads as 0.
double number(const std::string& word) { return std::strtod(word.c_str(), nullptr); }

// A time: frames, or "+" frames after `previous`.
double time_word(const std::string& word, double previous)
{
    // With `previous` at 120, "+30" gives 150 while "30" gives 30.
    if (!word.empty() && word[0] == '+')
        return previous + number(word.substr(1));
    return number(word);
}

std::vector<std::string> words_of(const char* line)
{
    std::vector<std::string> words;
    std::string text(line);
    // A "#" starts a comment even inside a word, so "key#1" leaves "key".
    if (const size_t hash = text.find('#'); hash != std::string::npos)
        text.resize(hash);
    size_t at = 0;
    while (true) {
        at = text.find_first_not_of(" \t\r\n", at);
        if (at == std::string::npos)
            break;
        const size_t end = text.find_first_of(" \t\r\n", at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        // After the last word this is npos, from which the next search finds nothing, and the loop
        // ends.
        at = end;
    }
    return words;
}

// One line of the file into `path`; false when it is not understood.
bool path_line(Path& path, const std::vector<std::string>& w, double& previous)
{
    // Needs at least one word; the caller skips lines that have none.
    const std::string& word = w[0];
    if (word == "notoast") {
        path.notoast = true;
        return true;
    }
    if (word == "aim") {
        if (w.size() != 2)
            return false;
        path.aim = float(number(w[1]));
        return true;
    }
    if (word == "at") {
        if (w.size() != 3)
            return false;
        Path::Event e;
        // time_word reads the old `previous` before the assignment replaces it.
        e.time = previous = time_word(w[1], previous);
        e.name = w[2];
        path.events.push_back(e);
        return true;
    }
    if (word == "key") {
        if (w.size() < 3)
            return false;
        Path::Key k;
        k.time = time_word(w[1], previous);
        // Index of the first look word: 3 after "game", 6 when three numbers follow "rel" or
        // "pos".
        size_t look = 3;
        if (w[2] == "game") {
            k.place = 0;
        } else if (w[2] == "rel" || w[2] == "pos") {
            if (w.size() < 6)
                return false;
            k.place = w[2] == "rel" ? 1 : 2;
            for (int i = 0; i < 3; ++i)
                k.value[i] = float(number(w[size_t(3 + i)]));
            // Only the second value of "rel" is an angle: "rel 5 90 2" stores about 1.57 for it,
            // while the y of "pos" stays in world units.
            if (k.place == 1)
                k.value[1] *= DEG;
            look = 6;
        } else {
            return false;
        }
        if (w.size() >= look + 2 && w[look] == "lookat" && w[look + 1] == "game") {
            k.look = 0;
        } else if (w.size() >= look + 2 && w[look] == "lookat" && w[look + 1] == "fighters") {
            k.look = 1;
        } else if (w.size() >= look + 3 && w[look] == "look") {
            k.look = 2;
            k.look_yaw = float(number(w[look + 1])) * DEG;
            k.look_pitch = float(number(w[look + 2])) * DEG;
        } else {
            return false;
        }
        previous = k.time;
        path.keys.push_back(k);
        return true;
    }
    if (word == "orbit") {
        if (w.size() < 5 || w[3] != "through")
            return false;
        Path::Orbit o;
        o.from = time_word(w[1], previous);
        // A "+" here counts from the orbit's own start. With `previous` at 100, "orbit +20 +60
        // through 360" runs from 120 to 180.
        o.to = time_word(w[2], o.from);
        o.sweep = float(number(w[4])) * DEG;
        // Options in pairs; a last word without its value is ignored.
        for (size_t i = 5; i + 1 < w.size(); i += 2) {
            if (w[i] == "radius") {
                // The flag tells a radius given as 0 from one not given.
                o.has_radius = true;
                o.radius = float(number(w[i + 1]));
            } else if (w[i] == "height") {
                o.has_height = true;
                o.height = float(number(w[i + 1]));
            } else {
                return false;
            }
        }
        // Written as a negation so that a time that is not a number is refused too. An accepted
        // orbit has a length above zero.
        if (!(o.to > o.from))
            return false;
        previous = o.to;
        path.orbits.push_back(o);
        return true;
    }
    return false;
}

}  // namespace

std::vector<FreecamScriptEntry> read_freecam_script(const std::string& text)
{
    std::vector<FreecamScriptEntry> entries;
    const size_t n = text.size();
    size_t pos = 0;
    while (pos < n) {
        const size_t at = text.find('@', pos);
        // Text after the last entry that has no "@" is dropped.
        if (at == std::string::npos)
            break;
        FreecamScriptEntry e;
        e.command = text.substr(pos, at - pos);
        size_t i = at + 1;
        // Without digits the frame stays 0.
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            e.frame = e.frame * 10 + uint64_t(text[i] - '0');
            ++i;
        }
        if (i < n && text[i] == '=') {
            const size_t start = i + 1;
            size_t end = n;
            // The arguments end at the comma that starts the next entry: one
            // followed by a name with no comma and no "=" before its "@".
            for (size_t c = text.find(',', start); c != std::string::npos; c = text.find(',', c + 1)) {
                // In "x@5=1,2,y@9" the first comma is followed by "2,y", which holds a comma, so
                // it stays in the arguments. The second is followed by "y" alone and ends them,
                // leaving "1,2".
                const size_t next_at = text.find('@', c + 1);
                if (next_at == std::string::npos)
                    break;
                const std::string name = text.substr(c + 1, next_at - c - 1);
                if (name.find_first_of(",=") == std::string::npos) {
                    end = c;
                    break;
                }
            }
            e.args = text.substr(start, end - start);
            pos = end;
        } else {
            pos = i;
        }
        entries.push_back(e);
        // Steps over the one character that ended the entry, normally the comma.
        if (pos < n)
            ++pos;
    }
    return entries;
}

bool read_freecam_path(Path& path, const std::string& file_name)
{
    FILE* file = std::fopen(file_name.c_str(), "r");
    if (!file) {
        path.error = "can't open " + file_name;
        return false;
    }
    // Pieces of at most 511 characters: a longer line reads as several.
    char line[512];
    int number_of_line = 0;
    // The clock starts at 0, so "+10" on the first timed line means frame 10.
    double previous = 0;
    while (std::fgets(line, sizeof line, file)) {
        ++number_of_line;
        const std::vector<std::string> w = words_of(line);
        if (w.empty())
            continue;
        if (!path_line(path, w, previous)) {
            path.error = file_name + " line " + std::to_string(number_of_line) + ": not understood";
            std::fclose(file);
            return false;
        }
    }
    std::fclose(file);
    // Reached only when every line was understood; a file with nothing but comments counts as
    // loaded too.
    path.loaded = true;
    return true;
}

}  // namespace freecam
