// Rendering the top page as markup: the rows of a page of rows into the menu
// document, a custom page's own markup into the screen document, keeping
// the selection in view and filling the note.
#include "ui/menu/rml_state.h"

#include "ui/tr/tr.h"

#include <cmath>
#include <cstdlib>

// Draws the top page into one of two documents and hides the other. build_now first records the
// rows' keys and labels, the stack depth and the title, which row_now uses to match a click on old
// markup to the present page. rows_path then fills the crumb, rows and help, while screen_path
// runs the page's own function and may run it twice to correct the selection. Both finish by
// bringing the selected row into view and calling place_note.
void game_menu::build_now() {
    if (pages.empty()) return;
    menu_page& page = pages.back();
    shown_rows.clear();
    for (const menu_item& row : page.rows) shown_rows.push_back({row.key, row.label});
    shown_depth = pages.size();
    shown_title = page.title;

    // Without a screen document a custom page falls back to the plain rows.
    bool screen = page.custom() && rml->screen_doc;
    if (is_open) {
        if (screen) {
            rml->screen_doc->Show();
            if (rml->menu_doc) rml->menu_doc->Hide();
        } else {
            if (rml->menu_doc) rml->menu_doc->Show();
            if (rml->screen_doc) rml->screen_doc->Hide();
        }
        // Keeps toast, notice and banner above the page document just shown.
        if (rml->overlay_doc) rml->overlay_doc->PullToFront();
    }
    sync_text();
    if (screen)
        screen_path(page);
    else
        rows_path(page);
}

namespace {

// An element that is missing or laid out with no width counts as not shown.
bool is_shown(Rml::ElementDocument* doc, int index) {
    Rml::Element* e = doc->GetElementById("r" + std::to_string(index));
    return e && e->GetBox().GetSize(Rml::BoxArea::Border).x > 0;
}

} // namespace

void game_menu::screen_path(menu_page& page) {
    Rml::ElementDocument* doc = rml->screen_doc;
    Rml::Element* target = doc->GetElementById("screen");
    if (!target) return;
    screen_height_dp = std::lround(height_dp());

    // The screen function may pop or replace this page; call a copy.
    auto screen = page.screen;
    target->SetInnerRML(screen(selected, pad_mode));
    mouse_moved = false;
    // is_shown reads laid-out boxes, so the new markup needs a layout pass first.
    doc->UpdateDocument();

    // The markup may leave out the selected row. The page's preferred row is tried next, then the
    // first selectable row that is drawn; if none is, the selection stays.
    if (!is_shown(doc, selected)) {
        int candidate = -1;
        if (page.selected >= 0 && is_shown(doc, page.selected)) {
            candidate = page.selected;
        } else {
            for (size_t i = 0; i < page.rows.size(); ++i)
                if (!page.rows[i].info && is_shown(doc, int(i))) {
                    candidate = int(i);
                    break;
                }
        }
        if (candidate >= 0 && candidate != selected) {
            selected = candidate;
            // The markup was made for the old selection, so it is made again.
            target->SetInnerRML(screen(selected, pad_mode));
        }
    }

    // The same title means the same page drawn again, which keeps its scroll position; another
    // title starts at the top.
    if (scroll_title != page.title) {
        scroll_title = page.title;
        scroll_top = 0;
    }
    Rml::ElementList lists;
    doc->GetElementsByClassName(lists, "scrolls");
    Rml::Element* row = doc->GetElementById("r" + std::to_string(selected));
    for (Rml::Element* list : lists) {
        doc->UpdateDocument();
        // The list elements are new after SetInnerRML, so the remembered position has to be put
        // back.
        list->SetScrollTop(scroll_top);
        std::string data_row = list->GetAttribute("data-row");
        // "data-row" names the child to put at the top and overrides the selection. With "3" and a
        // first child 40 px high the list scrolls to 120, which relies on children of equal
        // height.
        if (!data_row.empty() && list->GetNumChildren() > 0) {
            list->SetScrollTop(list->GetFirstChild()->GetOffsetHeight() * float(std::atoi(data_row.c_str())));
        } else if (row && (row == list || list->Contains(row))) {
            float s = list->GetScrollTop();
            // The row's top measured from the start of the list's content: its distance from the
            // visible top plus what is scrolled away.
            float t = row->GetAbsoluteOffset(Rml::BoxArea::Border).y - list->GetAbsoluteOffset(Rml::BoxArea::Padding).y + s;
            float h = row->GetOffsetHeight();
            float c = list->GetClientHeight();
            // With h 40, c 190, s 0 and t 200, the row ends 50 px too low; 50 / 40 rounds up to 2
            // rows, so s becomes 80. Going up, t 80 with s 120 gives 80. The 0.01 keeps a tiny
            // rounding error from adding or losing a row, and the test on h avoids dividing by
            // zero.
            if (h > 0) {
                // Whole rows only, so a list never rests on half a row.
                if (s > t)
                    s = std::floor(t / h + 0.01f) * h;
                else if (t + h > s + c)
                    s = std::ceil((t + h - c) / h - 0.01f) * h;
            }
            list->SetScrollTop(s);
        }
        // Read back from the element, so the position the list really took is what is remembered.
        scroll_top = list->GetScrollTop();
        doc->UpdateDocument();
        float top = list->GetAbsoluteOffset(Rml::BoxArea::Padding).y;
        float client = list->GetClientHeight();
        for (int i = 0; i < list->GetNumChildren(); ++i) {
            Rml::Element* child = list->GetChild(i);
            float y = child->GetAbsoluteOffset(Rml::BoxArea::Border).y;
            // Marks children partly or wholly outside the visible area; half a pixel is allowed
            // for rounding.
            child->SetClass("cut", y < top - 0.5f || y + child->GetOffsetHeight() > top + client + 0.5f);
        }
        bool up = scroll_top > 0.5f;
        bool down = client + scroll_top < list->GetScrollHeight() - 0.5f;
        for (Rml::Element* e : {list, list->GetParentNode()}) {
            if (!e) continue;
            e->SetClass("more-up", up);
            e->SetClass("more-down", down);
        }
    }
    // Forced because the page's "pagenote" has just been recreated, even if the note's state is
    // unchanged.
    place_note(true);
}

void game_menu::rows_path(menu_page& page) {
    if (Rml::Element* crumb = rml->menu("crumb")) {
        crumb->SetInnerRML(menu_markup::crumb(pages));
        fit_crumb(crumb);
    }
    if (Rml::Element* rows = rml->menu("rows")) {
        rows->SetInnerRML(menu_markup::rows(page, selected, capturing()));
        fit_rows(rows);
    }
    mouse_moved = false;
    scroll_to_selected();
    show_help();
    // Not forced: only the menu document was redrawn, and place_note writes nothing there.
    place_note(false);
}

void game_menu::scroll_to_selected() {
    Rml::Element* rows = rml->menu("rows");
    Rml::Element* row = rml->menu(("r" + std::to_string(selected)).c_str());
    if (!rows || !row) return;
    rml->menu_doc->UpdateDocument();
    float t = row->GetOffsetTop(), h = row->GetOffsetHeight(), c = rows->GetClientHeight();
    // The title is remembered, so redrawing or moving within the same page does not log it again.
    if (rows->GetScrollHeight() > c + 1.5f && !pages.empty() && pages.back().title != rml->unfit_logged) {
        rml->unfit_logged = pages.back().title;
        SDL_Log("menu: the page \"%s\" doesn't fit: its rows scroll", rml->unfit_logged.c_str());
    }
    // Moves as little as possible: a row at t 300, 40 high, in a 200 px view at s 0 gives s 140,
    // its bottom on the view's edge. A row already in view leaves s alone.
    float s = rows->GetScrollTop();
    if (t < s)
        s = t;
    else if (t + h > c + s)
        s = t + h - c;
    rows->SetScrollTop(s);
    // The sign of rows out of sight, on the rows and the panel around them.
    s = rows->GetScrollTop();
    bool up = s > 0.5f, down = c + s < rows->GetScrollHeight() - 0.5f;
    for (Rml::Element* e : {rows, rows->GetParentNode()}) {
        if (!e) continue;
        e->SetClass("more-up", up);
        e->SetClass("more-down", down);
    }
}

void game_menu::show_help() {
    Rml::Element* note = rml->menu("note");
    if (!note) return;
    std::string rml_text;
    if (capturing()) {
        rml_text = "<span class=\"key\">" + menu_escape(capture_prompt) + "</span>";
    } else if (!pages.empty()) {
        const menu_page& page = pages.back();
        // The range is checked because a page without rows still has `selected` at 0.
        bool own = selected >= 0 && selected < int(page.rows.size()) && !page.rows[size_t(selected)].help.empty();
        rml_text = menu_escape(own ? page.rows[size_t(selected)].help : page.key);
    }
    note->SetInnerRML(rml_text);
    // Sizes set for the previous help are removed first, so this one is measured at its normal
    // size and grow_note's additions don't pile up.
    note->RemoveProperty("font-size");
    note->RemoveProperty("line-height");
    Rml::Element* rows = rml->menu("rows");
    Rml::Element* more = rml->menu("more-down");
    note->RemoveProperty("height");
    for (Rml::Element* e : {rows, more})
        if (e) e->RemoveProperty("bottom");
    if (tr::current() != tr::ENGLISH) {
        // Long translations shrink the help a step at a time, down to 14 dp.
        rml->menu_doc->UpdateDocument();
        float r = dp_ratio();
        // At most four steps, 18 to 14, with the line height kept at 20/18 of the font: at 16 dp
        // it is about 17.78 dp. Each step needs a layout pass before the next measurement.
        for (int n = 18; note->GetScrollHeight() > note->GetClientHeight() + 1 && n > 14;) {
            --n;
            note->SetProperty("font-size", menu_detail::decimal6(n * r) + "px");
            note->SetProperty("line-height", menu_detail::decimal6(n * 20.0 / 18.0 * r) + "px");
            rml->menu_doc->UpdateDocument();
        }
    }
    grow_note(note);
    // The rows' room may have changed: the selection kept in view again.
    scroll_to_selected();
}

// A help that still does not fit takes room from the rows above it, as much
// as it needs while the rows keep five of theirs: they scroll (with their
// sign) rather than the help being cut.
void game_menu::grow_note(Rml::Element* note) {
    Rml::Element* rows = rml->menu("rows");
    Rml::Element* more = rml->menu("more-down");
    if (!rows) return;
    rml->menu_doc->UpdateDocument();
    const float need = note->GetScrollHeight() - note->GetClientHeight();
    if (need <= 1) return;
    const float r = dp_ratio() > 0 ? dp_ratio() : 1;
    // At a ratio of 1, a help 60 px short above rows 230 px high gets only 30, as 200 must remain.
    // Rows already at 200 or less give nothing.
    const float extra = std::min(need, std::max(0.0f, rows->GetClientHeight() - 200 * r));
    auto px = [](const Rml::Length& l) { return l.IsPx() ? l.value : 0.0f; };
    note->SetProperty("height", menu_detail::decimal6(px(note->GetComputedValues().height) + extra) + "px");
    // The rows and their mark move up by exactly what the note grew, so they don't overlap it.
    for (Rml::Element* e : {rows, more})
        if (e) e->SetProperty("bottom", menu_detail::decimal6(px(e->GetComputedValues().inset[2]) + extra) + "px");
}

// Turns the index of a drawn row into its index in the present page, or -1 when the click should
// be dropped.
int game_menu::row_now(int shown) const {
    if (pages.empty() || shown < 0) return -1;
    const menu_page& page = pages.back();
    int index = shown;
    // With a build pending, the page may have changed while its old markup is still on screen.
    // Depth and title must match; then a keyed row is looked up by key, so one drawn at 2 that now
    // sits at 1 gives 1. A row without a key must have the same label at the same place.
    if (build_pending) {
        if (size_t(shown) >= shown_rows.size() || shown_depth != pages.size() || shown_title != page.title) return -1;
        const shown_row& was = shown_rows[size_t(shown)];
        if (!was.key.empty()) {
            index = -1;
            for (size_t i = 0; i < page.rows.size(); ++i)
                if (page.rows[i].key == was.key) {
                    index = int(i);
                    break;
                }
        } else if (shown >= int(page.rows.size()) || page.rows[size_t(shown)].label != was.label) {
            return -1;
        }
    }
    if (index < 0 || index >= int(page.rows.size()) || page.rows[size_t(index)].info) return -1;
    return index;
}
