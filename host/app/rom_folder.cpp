/*
 * Locates the zip the game starts from, then settles which edition is played and from which zip.
 * find_game_zip builds a Search, which works out the folders, tries candidates in order and keeps
 * the last failure text. A candidate counts only once romset::load accepts it, and that loaded set
 * travels out in the RomSearch. When nothing loads and dialogs are allowed, pick repeats message
 * box and file picker until a zip is in place, the user cancels or a dialog fails. choose_edition
 * works afterwards on the resulting path and the zips beside it.
 */
#include "host/app/rom_folder.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "board/romset.h"
#include "host/common/file_write.h"
#include "host/app/links.h"
#include "ui/tr/tr.h"

namespace host {

namespace {

namespace fs = std::filesystem;

bool is_file(const std::string& path)
{
    // With an error_code a missing or unreachable path answers false instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool same_path(const std::string& a, const std::string& b)
{
    // Compares spelling only, without touching the disk: "a/./roms" equals "a/roms", but a
    // symbolic link and its target differ.
    return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

// The same file on disk, not merely the same name.
bool same_file(const std::string& a, const std::string& b)
{
    // A path that does not exist gives false, so a destination not yet written is never taken for
    // the source.
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

std::string join(const std::string& folder, const std::string& name) { return (fs::path(folder) / name).string(); }

void make_folder(const std::string& folder)
{
    // The error is dropped; where a copy follows, its own open fails and supplies the message.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
}

// The profile a zip is loaded as: its first complete set, else Tavrin.
const hdn::Profile& profile_of(const std::vector<const hdn::Profile*>& sets)
{
    // The fallback matters: a zip without a complete set is still loaded as this profile, and that
    // load's error is the text the user sees.
    return sets.empty() ? *hdn::KX3_TAV : *sets.front();
}

// The search's folders and its running failure text.
struct Search {
    // A reference: the RomFolders given to the constructor must outlive the search.
    const RomFolders& where;
    std::string dir;  // searched first
    std::string d;    // the data folder's "roms"
    std::string p;    // searched second
    std::string why;  // the last candidate's failure, ending with a blank line
    std::string game_zip;
    std::shared_ptr<romset::Roms> roms;  // the game zip's set, as read to check it
    const hdn::Profile* roms_profile = nullptr;

    explicit Search(const RomFolders& w) : where(w)
    {
        // A configured folder is searched first and the data folder's "roms" second. Without one,
        // "roms" comes first and the keep folder second. With neither, p equals dir, and the
        // same_path checks skip the second look.
        d = join(w.data_folder, "roms");
        dir = w.folder.empty() ? d : w.folder;
        if (!w.folder.empty())
            p = d;
        else if (!w.keep_folder.empty())
            p = join(w.keep_folder, "roms");
        else
            p = d;
    }

    bool try_game_zip(const std::string& zip)
    {
        // Loading the whole set is the test. Success records path, set and profile together;
        // failure changes only `why`, replacing any earlier reason.
        const hdn::Profile* profile = &profile_of(romset::sets_in(zip));
        auto read = std::make_shared<romset::Roms>(romset::load(zip, *profile));
        if (read->ok) {
            game_zip = zip;
            roms = std::move(read);
            roms_profile = profile;
            return true;
        }
        why = read->error + "\n\n";
        return false;
    }

    RomSearch found() const
    {
        // Reports found unconditionally, so it may be called only after try_game_zip returned
        // true.
        RomSearch r;
        r.end = RomSearch::found;
        r.game_zip = game_zip;
        r.roms = roms;
        r.roms_profile = roms_profile;
        return r;
    }

    // Copies of the zips in the keep folder, so a game played from the roms
    // folder beside the program survives the program being replaced.
    void keep_zip_copy()
    {
        // With a configured folder p is the data folder's "roms", not a keep place; with equal
        // paths there is nothing to copy.
        if (same_path(p, dir) || !where.folder.empty())
            return;
        for (const hdn::Profile* const* pp = hdn::PROFILES; *pp; ++pp) {
            const std::string name = std::string((*pp)->set) + ".zip";
            const std::string src = join(dir, name);
            if (!is_file(src))
                continue;
            const std::string dst = join(p, name);
            std::error_code e1, e2;
            // Equal sizes count as already kept, so an ordinary start copies nothing. If either
            // size cannot be read, the copy is made again.
            if (is_file(dst) && fs::file_size(dst, e1) == fs::file_size(src, e2) && !e1 && !e2)
                continue;
            make_folder(p);
            std::string copy_why;
            if (copy_file_atomic(src, dst, copy_why))
                std::fprintf(stderr, "a copy of %s kept in %s (for the next update)\n", name.c_str(), p.c_str());
            else
                std::fprintf(stderr, "couldn't keep a copy of %s: %s\n", name.c_str(), copy_why.c_str());
        }
    }
};

// The picker's state: SDL may call back on a thread of its own, so `done` is
// written last and read first.
struct PickState {
    std::atomic<bool> done{false};
    bool failed = false;
    std::vector<std::string> paths;
};

void SDLCALL on_zip_picked(void* user, const char* const* list, int)
{
    // SDL gives a null list for an error and an empty one for a cancel; pick tells them apart by
    // `failed` and an empty `paths`.
    auto* state = static_cast<PickState*>(user);
    if (!list)
        state->failed = true;
    else
        for (; *list; ++list)
            if (**list)  // some drivers answer a cancel with one empty name
                state->paths.emplace_back(*list);
    // Pairs with the acquire load in pick, which makes the fields written above visible there.
    // Nothing may touch the state after this store: it lives on pick's stack and may already be
    // gone.
    state->done.store(true, std::memory_order_release);
}

// Shows the text; false when the box could not be shown (then there is no
// one to ask, and start-up fails rather than ending as if cancelled).
bool show_text(const RomFolders& where, const std::string& text)
{
    if (where.hidden) {
        std::fprintf(stderr, "(hidden: no dialog) %s\n", text.c_str());
        return false;
    }
    if (!SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Ostrand 3", text.c_str(), nullptr)) {
        std::fprintf(stderr, "ROM folder: couldn't show the message (%s): %s\n", SDL_GetError(), text.c_str());
        return false;
    }
    return true;
}

RomSearch pick(Search& s, const std::string& z)
{
    // Starts as failed, so every return that sets no other end counts as a failure. A successful
    // pick leaves `roms` null, so the copied zip still has to be read by whoever uses it.
    RomSearch out;
    SDL_Init(SDL_INIT_VIDEO);
    // A bad or foreign "kx3.zip" in a folder the user named is not overwritten.
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as occupying the name.
    // With /a configured, an existing /a/kx3.zip sends the copy to the data folder's "roms", while
    // an empty /a receives it itself.
    const std::string w = !s.where.folder.empty() && fs::exists(fs::symlink_status(z, ec)) ? s.d : s.dir;
    const std::string where_text = tr::fill(tr::ROMS_COPIED_INTO, {{"folder", w}});
    std::string text = s.why + tr::fill(tr::ROMS_CHOOSE, {{"where", where_text}});

    // Its name follows the language; the filter outlives the dialog call.
    static std::string filter_name;
    static SDL_DialogFileFilter filter{nullptr, "zip"};
    filter_name = tr::text(tr::G_ZIP_FILTER);
    filter.name = filter_name.c_str();

    for (;;) {
        if (!show_text(s.where, text))
            return out;
        // New for each round, so an earlier answer cannot be mistaken for the next one.
        PickState state;
        SDL_ShowOpenFileDialog(on_zip_picked, &state, nullptr, &filter, 1, nullptr, false);
        // Events must keep being pumped, as the dialog may need them to deliver its answer.
        // Leaving before `done` would destroy the state while SDL still holds its address.
        while (!state.done.load(std::memory_order_acquire)) {
            SDL_Event e;
            bool any = false;
            while (SDL_PollEvent(&e)) {
                any = true;
                // A dropped link is kept however the pick ends, cut to 64 characters; a later drop
                // replaces an earlier one.
                if (e.type == SDL_EVENT_DROP_FILE && e.drop.data && links::is_link(e.drop.data))
                    out.link = std::string(e.drop.data).substr(0, 64);
            }
            if (!any)
                SDL_Delay(10);
        }
        if (state.failed) {
            make_folder(s.dir);
            show_text(s.where, tr::fill(tr::ROMS_NO_PICKER, {{"folder", s.dir}}));
            return out;
        }
        if (state.paths.empty()) {
            out.end = RomSearch::cancelled;
            return out;
        }
        const std::string path = state.paths.front();
        const std::vector<const hdn::Profile*> sets = romset::sets_in(path);
        const romset::Roms roms = romset::load(path, profile_of(sets));
        if (!roms.ok) {
            text = tr::fill(tr::ROMS_NOT_A_SET, {{"file", fs::path(path).filename().string()},
                                                 {"why", roms.error},
                                                 {"where", where_text}});
            continue;
        }
        // The picked name is dropped because the searches look only for set names: "backup.zip"
        // holding Brennik's set, even among others, becomes "kx3bn.zip", and otherwise "kx3.zip".
        bool brennik = false;
        for (const hdn::Profile* p : sets)
            brennik = brennik || p == hdn::KX3_BN;
        const std::string dst = join(w, brennik ? "kx3bn.zip" : "kx3.zip");
        make_folder(w);
        std::string copy_why;
        if (!same_file(path, dst) && !copy_file_atomic(path, dst, copy_why)) {
            text = tr::fill(tr::ROMS_NO_COPY, {{"folder", w}, {"why", copy_why}});
            continue;
        }
        // keep_zip_copy reads from s.dir, so it has nothing new to copy when the zip went
        // elsewhere.
        if (same_path(w, s.dir))
            s.keep_zip_copy();
        out.end = RomSearch::found;
        out.game_zip = dst;
        return out;
    }
}

}  // namespace

std::string zips_in_folder(const std::string& folder)
{
    // A zip without a complete set is passed over, so a broken "kx3.zip" does not hide a good
    // "kx3bn.zip".
    for (const hdn::Profile* const* pp = hdn::PROFILES; *pp; ++pp) {
        const std::string zip = join(folder, std::string((*pp)->set) + ".zip");
        if (is_file(zip) && !romset::sets_in(zip).empty())
            return zip;
    }
    return join(folder, "kx3.zip");
}

bool copy_file_atomic(const std::string& src, const std::string& dst, std::string& why)
{
    const std::string tmp = dst + ".tmp";
    if (same_file(src, dst))
        return true;
    // Opening the temporary file for writing would empty the source itself.
    if (same_file(src, tmp)) {
        why = "can't copy " + src + " over itself";
        return false;
    }
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = "can't read " + src;
        return false;
    }
    // O_TRUNC clears whatever an interrupted copy left under the temporary name.
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        why = "can't write " + tmp;
        return false;
    }
    std::vector<char> piece(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Zero is the end of the file and the only good way out; a negative count is a read
            // error.
            ok = got == 0;
            break;
        }
        ssize_t put = 0;
        // write may take less than it was offered. If 1000000 of 1048576 bytes went out, the next
        // round offers the remaining 48576 from that offset.
        while (put < got) {
            const ssize_t n = ::write(out, piece.data() + put, size_t(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            put += n;
        }
        if (put < got) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // On disk before the rename: a crash right after must not leave an empty
    // file under the zip's name.
    ok = ::fsync(out) == 0 && ok;
    // close can report a late write error. It stands left of && so that the descriptor is closed
    // even when `ok` is already false.
    ok = ::close(out) == 0 && ok;
    if (!ok) {
        std::remove(tmp.c_str());
        why = "couldn't write " + dst;
        return false;
    }
    if (!rename_into_place(dst, tmp)) {
        why = "couldn't write " + dst;
        return false;
    }
    return true;
}

RomSearch find_game_zip(const RomFolders& where)
{
    Search s(where);
    if (!where.folder.empty())
        std::fprintf(stderr, "ROM folder (%s): %s\n", where.label.c_str(), where.folder.c_str());
    else
        std::fprintf(stderr, "ROM folder: %s\n", s.d.c_str());
    // May name a file that does not exist; hence the is_file checks, and pick's look at whether
    // the name is taken.
    const std::string z = zips_in_folder(s.dir);
    bool tried_z = false;
    if (!where.folder.empty()) {
        if (is_file(z)) {
            std::fprintf(stderr, "the game from the ROM folder %s\n", s.dir.c_str());
        } else {
            std::error_code ec;
            const bool folder = fs::is_directory(where.folder, ec);
            std::fprintf(stderr, "ROM folder: no kx3.zip or kx3bn.zip in %s%s: looking in %s next\n",
                         where.folder.c_str(), folder ? "" : " (no such folder)", s.d.c_str());
            const std::string dz = zips_in_folder(s.d);
            if (is_file(dz) && s.try_game_zip(dz)) {
                std::fprintf(stderr, "the game from %s\n", s.d.c_str());
                return s.found();
            }
            tried_z = true;
        }
    }
    if (!tried_z && is_file(z) && s.try_game_zip(z)) {
        s.keep_zip_copy();
        return s.found();
    }
    if (!same_path(s.p, s.dir)) {
        const std::string pz = zips_in_folder(s.p);
        if (is_file(pz) && s.try_game_zip(pz)) {
            std::fprintf(stderr, "the game from %s\n", s.p.c_str());
            return s.found();
        }
    }
    if (where.hidden) {
        std::fprintf(stderr, "%sno kx3.zip in %s\n", s.why.c_str(), s.dir.c_str());
        return RomSearch{};
    }
    return pick(s, z);
}

EditionChoice choose_edition(const std::string& game_zip, const std::string& wanted, bool command_line)
{
    EditionChoice c;
    const fs::path folder = fs::path(game_zip).parent_path();
    std::vector<std::string> zips;
    for (const hdn::Profile* const* pp = hdn::PROFILES; *pp; ++pp) {
        const std::string zip = (folder / (std::string((*pp)->set) + ".zip")).string();
        if (is_file(zip))
            zips.push_back(zip);
    }
    bool listed = false;
    for (const std::string& z : zips)
        listed = listed || z == game_zip;
    // The zip the search settled on takes part even under a name that is no set's, and goes in
    // front so that it is the first candidate.
    if (!listed)
        zips.insert(zips.begin(), game_zip);

    // sets[i] belongs to zips[i]. Neither list may change from here on, as the loop below keeps
    // pointers into `zips`.
    std::vector<std::vector<const hdn::Profile*>> sets;
    for (const std::string& z : zips)
        sets.push_back(romset::sets_in(z));
    for (const hdn::Profile* const* pp = hdn::PROFILES; *pp; ++pp) {
        const hdn::Profile* profile = *pp;
        // A zip named after the edition wins over the first that holds it. If "kx3.zip" holds both
        // sets and "kx3bn.zip" exists with Brennik's, Brennik comes from "kx3bn.zip"; without that
        // file it comes from "kx3.zip".
        const std::string* first = nullptr;
        const std::string* named = nullptr;
        for (size_t i = 0; i < zips.size(); ++i) {
            bool holds = false;
            for (const hdn::Profile* p : sets[i])
                holds = holds || p == profile;
            if (!holds)
                continue;
            if (!first)
                first = &zips[i];
            if (fs::path(zips[i]).stem() == profile->set)
                named = &zips[i];
        }
        if (first)
            c.found_games.push_back({profile, named ? *named : *first});
    }

    // Stays 0 when the wanted edition is not there, which plays the first one found in profile
    // order.
    size_t chosen = 0;
    bool wanted_found = false;
    for (size_t i = 0; i < c.found_games.size(); ++i)
        if (wanted == c.found_games[i].profile->set) {
            chosen = i;
            wanted_found = true;
            break;
        }
    if (c.found_games.empty()) {
        // Nothing complete: the board's own load of the zip says why.
        const hdn::Profile* w = hdn::find_profile(wanted.c_str());
        // A name that matches no profile falls back to Tavrin, so the profile is set on this path
        // too.
        c.profile = w ? w : hdn::KX3_TAV;
        c.game_zip = game_zip;
        return c;
    }
    c.profile = c.found_games[chosen].profile;
    c.game_zip = c.found_games[chosen].zip;
    if (command_line) {
        if (wanted_found)
            std::fprintf(stderr, "--game: %s for this run (Game > Version kept as it was)\n", c.profile->title);
        else
            std::fprintf(stderr, "--game: %s isn't in the ROM folder's zips: playing %s\n",
                         wanted == hdn::KX3_BN->set ? "Brennik" : "Tavrin", c.profile->title);
    }
    for (size_t i = 0; i < c.found_games.size(); ++i)
        std::fprintf(stderr, "%s %s: %s\n", i == chosen ? "playing" : "also here,", c.found_games[i].profile->title,
                     c.found_games[i].zip.c_str());
    return c;
}

}  // namespace host
