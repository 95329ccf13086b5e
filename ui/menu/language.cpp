// The menu's language: font fallbacks, the documents' language classes and
// the key-hint line follow the current language.
#include "ui/menu/rml_state.h"

#include "ui/tr/tr.h"

#include <cstring>

namespace {

// Which CJK or Cyrillic face draws a letter the menu font lacks: the
// language's own script first, so shared Han characters take its shapes.
Rml::StringList fallback_order(tr::lang language) {
    const char* code = tr::code(language);
    if (std::strcmp(code, "ko") == 0) return {"Noto Sans KR", "Noto Sans JP", "Noto Sans SC", "Noto Sans TC", "Noto Sans Cyr"};
    if (std::strcmp(code, "ja") == 0) return {"Noto Sans JP", "Noto Sans SC", "Noto Sans TC", "Noto Sans KR", "Noto Sans Cyr"};
    if (std::strcmp(code, "zh-Hans") == 0) return {"Noto Sans SC", "Noto Sans TC", "Noto Sans JP", "Noto Sans KR", "Noto Sans Cyr"};
    if (std::strcmp(code, "zh-Hant") == 0) return {"Noto Sans TC", "Noto Sans SC", "Noto Sans JP", "Noto Sans KR", "Noto Sans Cyr"};
    return {"Noto Sans Cyr", "Noto Sans JP", "Noto Sans KR", "Noto Sans SC", "Noto Sans TC"};
}

} // namespace

void game_menu::set_language() {
    if (!rml->context) return;
    Rml::SetFallbackFontOrder(fallback_order(tr::current()));
    const std::string classes = tr::css_class();
    for (Rml::ElementDocument* doc : {rml->menu_doc, rml->overlay_doc, rml->screen_doc})
        if (doc) {
            doc->SetClassNames(classes);
            // Line breaking follows the language: Japanese and Chinese never
            // start a line with a small kana or "ー", Korean keeps words whole.
            doc->SetAttribute("lang", tr::code(tr::current()));
        }
    if (Rml::Element* hint = rml->menu("hint")) hint->SetInnerRML(menu_markup::hint_line());
    Rml::ReleaseFontResources();
    if (is_open) build();
}
