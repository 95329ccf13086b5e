// Markup to elements, on pugixml. HTML's named entities that XML lacks are
// mapped to their characters first.
#include "rml/context.h"
#include "rml/engine.h"
#include "rml/interfaces.h"

#include <pugixml.hpp>

#include <cstring>

namespace Rml::detail {

namespace {

struct Entity { const char* name; const char* utf8; };
constexpr Entity kEntities[] = {
    {"nbsp", "\xC2\xA0"}, {"ensp", "\xE2\x80\x82"}, {"emsp", "\xE2\x80\x83"}, {"thinsp", "\xE2\x80\x89"},
    {"ndash", "\xE2\x80\x93"}, {"mdash", "\xE2\x80\x94"}, {"hellip", "\xE2\x80\xA6"}, {"middot", "\xC2\xB7"},
    {"times", "\xC3\x97"}, {"copy", "\xC2\xA9"}, {"bull", "\xE2\x80\xA2"}, {"larr", "\xE2\x86\x90"},
    {"rarr", "\xE2\x86\x92"}, {"uarr", "\xE2\x86\x91"}, {"darr", "\xE2\x86\x93"},
};

std::string map_entities(const std::string& in) {
    if (in.find('&') == std::string::npos) return in;
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '&') {
            bool done = false;
            for (const Entity& e : kEntities) {
                size_t n = std::strlen(e.name);
                if (in.compare(i + 1, n, e.name) == 0 && i + 1 + n < in.size() && in[i + 1 + n] == ';') {
                    out += e.utf8;
                    i += n + 1;
                    done = true;
                    break;
                }
            }
            if (done) continue;
        }
        out += in[i];
    }
    return out;
}

std::string lower(const char* s) {
    std::string r(s);
    for (char& c : r) c = char(std::tolower((unsigned char)c));
    return r;
}

void build(const pugi::xml_node& node, Element& parent) {
    for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
        switch (n.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata:
            parent.AppendChild(std::make_unique<ElementText>(n.value()));
            break;
        case pugi::node_element: {
            auto e = std::make_unique<Element>(lower(n.name()));
            Element* added = parent.AppendChild(std::move(e));
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) added->SetAttribute(a.name(), a.value());
            build(n, *added);
            break;
        }
        default: break;
        }
    }
}

std::string describe(const pugi::xml_parse_result& r, const std::string& text) {
    long line = 1, col = 1;
    for (ptrdiff_t i = 0; i < r.offset && size_t(i) < text.size(); ++i) {
        if (text[size_t(i)] == '\n') { ++line; col = 1; }
        else ++col;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(col) + ": " + r.description();
}

constexpr unsigned kParse = pugi::parse_default | pugi::parse_ws_pcdata;

} // namespace

bool ParseFragment(const std::string& rml, Element& parent, std::string& error) {
    std::string text = map_entities(rml);
    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), kParse | pugi::parse_fragment, pugi::encoding_utf8);
    if (!r) {
        error = describe(r, text);
        return false;
    }
    build(doc, parent);
    return true;
}

} // namespace Rml::detail

namespace Rml {

namespace {
// What every document starts from.
constexpr const char* kDefaultSheet = R"(
body, div, p, h1, h2, h3, h4, h5, h6, ul, ol, li, table, tr, section, header, footer, form { display: block; }
img { display: inline-block; }
head, title, style, link, script { display: none; }
)";

std::string dir_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
} // namespace

ElementDocument* Context::LoadDocument(const String& path) {
    std::string text;
    FileInterface* fi = GetFileInterface();
    if (!fi || !fi->LoadFile(path, text)) {
        Log::Message(Log::LT_ERROR, "document %s can't be read", path.c_str());
        return nullptr;
    }
    return LoadDocumentFromMemory(text, path);
}

ElementDocument* Context::LoadDocumentFromMemory(const String& rml, const String& source_url) {
    std::string text = detail::map_entities(rml);
    pugi::xml_document xml;
    pugi::xml_parse_result r = xml.load_buffer(text.data(), text.size(), detail::kParse, pugi::encoding_utf8);
    if (!r) {
        Log::Message(Log::LT_ERROR, "document %s: %s", source_url.c_str(), detail::describe(r, text).c_str());
        return nullptr;
    }
    pugi::xml_node root = xml.document_element();
    pugi::xml_node head, body;
    std::string root_name = detail::lower(root.name());
    if (root_name == "rml") {
        head = root.child("head");
        body = root.child("body");
    } else if (root_name == "body") {
        body = root;
    }
    if (!body) {
        Log::Message(Log::LT_ERROR, "document %s: no <rml> with a <body>", source_url.c_str());
        return nullptr;
    }
    std::string base = dir_of(source_url);
    auto sheet = std::make_shared<StyleSheet>();
    sheet->Parse(kDefaultSheet, "default style", "");
    std::string title;
    for (pugi::xml_node n = head.first_child(); n; n = n.next_sibling()) {
        std::string name = detail::lower(n.name());
        if (name == "title") title = n.text().get();
        else if (name == "link" && std::string(n.attribute("type").value()) == "text/rcss") {
            std::string href = JoinPath(base, n.attribute("href").value());
            std::string css;
            if (!GetFileInterface()->LoadFile(href, css)) Log::Message(Log::LT_ERROR, "style sheet %s can't be read", href.c_str());
            else sheet->Parse(css, href, dir_of(href));
        } else if (name == "style") {
            sheet->Parse(n.text().get(), source_url + " <style>", base);
        }
    }
    auto doc = std::make_unique<ElementDocument>(this, sheet, source_url);
    doc->SetTitle(title);
    for (pugi::xml_attribute a = body.first_attribute(); a; a = a.next_attribute()) doc->SetAttribute(a.name(), a.value());
    detail::build(body, *doc);
    documents.push_back(std::move(doc));
    return documents.back().get();
}

} // namespace Rml
