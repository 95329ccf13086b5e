/*
 * Holds the engine's global state: the host's three interfaces and the one engine object with its
 * contexts, fonts and images. The system and file interfaces fall back to defaults defined here,
 * built on the steady clock and C stdio, while a render interface must be set before Initialise
 * can succeed. Interfaces are kept as plain pointers, so the caller keeps them alive while they
 * are in use.
 */
#include "rml/core.h"

#include "rml/engine.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace Rml {

namespace {
SystemInterface* g_system = nullptr;
RenderInterface* g_render = nullptr;
FileInterface* g_file = nullptr;
SystemInterface g_default_system;
FileInterface g_default_file;
std::unique_ptr<detail::Engine> g_engine;
} // namespace

SystemInterface::~SystemInterface() = default;
double SystemInterface::GetElapsedTime() {
    // Time counts from the first call, which returns about zero.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
int SystemInterface::TranslateString(String& translated, const String& input) {
    translated = input;
    return 0;
}
void SystemInterface::JoinPath(String& out, const String& document_path, const String& path) {
    size_t slash = document_path.find_last_of('/');
    // The slash stays with the directory: ui/menu.rml gives ui/, and a document path without a
    // slash gives an empty base.
    out = Rml::JoinPath(slash == String::npos ? String() : document_path.substr(0, slash + 1), path);
}
bool SystemInterface::LogMessage(Log::Type type, const String& message) {
    // Indexed by the number of the Log::Type, so this list has to follow that enum's order.
    static const char* names[] = {"", "error", "assert", "warning", "info", "debug"};
    std::fprintf(stderr, "rml %s: %s\n", names[type], message.c_str());
    return true;
}
void SystemInterface::SetMouseCursor(const String&) {}
void SystemInterface::SetClipboardText(const String&) {}
void SystemInterface::GetClipboardText(String& text) { text.clear(); }
void SystemInterface::ActivateKeyboard(Vector2f, float) {}
void SystemInterface::DeactivateKeyboard() {}

RenderInterface::~RenderInterface() = default;

FileInterface::~FileInterface() = default;
FileHandle FileInterface::Open(const String& path) { return FileHandle(std::fopen(path.c_str(), "rb")); }
void FileInterface::Close(FileHandle file) { std::fclose((FILE*)file); }
size_t FileInterface::Read(void* buffer, size_t size, FileHandle file) { return std::fread(buffer, 1, size, (FILE*)file); }
bool FileInterface::Seek(FileHandle file, long offset, int origin) { return std::fseek((FILE*)file, offset, origin) == 0; }
size_t FileInterface::Tell(FileHandle file) {
    long t = std::ftell((FILE*)file);
    // ftell reports failure as -1, which would become a huge size_t.
    return t < 0 ? 0 : size_t(t);
}
size_t FileInterface::Length(FileHandle file) {
    // The position is remembered and restored, so asking for the length doesn't disturb a reader
    // halfway through the file.
    size_t cur = Tell(file);
    Seek(file, 0, SEEK_END);
    size_t len = Tell(file);
    Seek(file, long(cur), SEEK_SET);
    return len;
}
bool FileInterface::LoadFile(const String& path, String& out) {
    FileHandle f = Open(path);
    if (!f) return false;
    size_t len = Length(f);
    out.resize(len);
    // A length of 0 counts as success with empty text; a short read keeps the bytes that came but
    // returns false.
    size_t got = len ? Read(out.data(), len, f) : 0;
    Close(f);
    out.resize(got);
    return got == len;
}

void Log::Message(Type type, const char* format, ...) {
    // Messages longer than 2047 characters are cut; vsnprintf still terminates them.
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    GetSystemInterface()->LogMessage(type, buf);
}

// Setting null brings the default back.
void SetSystemInterface(SystemInterface* s) { g_system = s; }
SystemInterface* GetSystemInterface() { return g_system ? g_system : &g_default_system; }
void SetRenderInterface(RenderInterface* r) { g_render = r; }
RenderInterface* GetRenderInterface() { return g_render; }
void SetFileInterface(FileInterface* f) { g_file = f; }
FileInterface* GetFileInterface() { return g_file ? g_file : &g_default_file; }
bool UsesDefaultFileInterface() { return !g_file || g_file == &g_default_file; }

namespace detail {
Engine* GetEngine() { return g_engine.get(); }

Image& Engine::LoadImage(const std::string& source) {
    Image& img = images[source];
    if (!img.tried || (!img.texture && img.size.x == 0 && !img.tried)) {
        // Marked whatever the outcome, so a missing image is looked for and warned about once,
        // until ReleaseTextures clears the records.
        img.tried = true;
        if (RenderInterface* ri = GetRenderInterface()) {
            Vector2i dims;
            img.texture = ri->LoadTexture(dims, source);
            img.size = img.texture ? dims : Vector2i{};
            if (!img.texture) Log::Message(Log::LT_WARNING, "image %s can't be loaded", source.c_str());
        }
    }
    return img;
}
} // namespace detail

bool Initialise() {
    // A second start succeeds and keeps the running engine with its contexts.
    if (g_engine) return true;
    if (!g_render) {
        Log::Message(Log::LT_ERROR, "no render interface set");
        return false;
    }
    g_engine = std::make_unique<detail::Engine>();
    return true;
}

void Shutdown() {
    if (!g_engine) return;
    // Contexts go first, because their documents' drawing data points into the glyph atlases and
    // image records dropped after them.
    g_engine->contexts.clear();
    ReleaseTextures();
    g_engine.reset();
}

Context* CreateContext(const String& name, Vector2i dimensions) {
    // Names are unique: a taken one gives null, not the existing context.
    if (!g_engine || GetContext(name)) return nullptr;
    g_engine->contexts.push_back(std::make_unique<Context>(name, dimensions));
    return g_engine->contexts.back().get();
}

bool RemoveContext(const String& name) {
    if (!g_engine) return false;
    auto& list = g_engine->contexts;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->GetName() == name) {
            // The context and its documents are destroyed here, so pointers to them end with this
            // call.
            list.erase(list.begin() + long(i));
            return true;
        }
    return false;
}

Context* GetContext(const String& name) {
    if (!g_engine) return nullptr;
    for (auto& c : g_engine->contexts)
        if (c->GetName() == name) return c.get();
    return nullptr;
}

bool LoadFontFace(const String& file_path, bool fallback_face, Style::FontWeight weight) {
    return g_engine && g_engine->fonts.LoadFace(file_path, "", Style::FontStyle::Normal, weight, fallback_face, false, false);
}

bool LoadFontFace(const String& file_path, const String& family, Style::FontStyle style, Style::FontWeight weight, bool fallback_face) {
    return g_engine && g_engine->fonts.LoadFace(file_path, family, style, weight, fallback_face, !family.empty(), true);
}

void SetFallbackFontOrder(const StringList& families) {
    if (g_engine) g_engine->fonts.SetFallbackOrder(families);
}

void ReleaseFontResources() {
    if (!g_engine) return;
    // Drawing data points into the glyph atlases: drop it first.
    for (auto& c : g_engine->contexts)
        for (int i = 0; i < c->GetNumDocuments(); ++i) detail::ReleasePaint(*c->GetDocument(i));
    g_engine->fonts.ReleaseResources();
    for (auto& c : g_engine->contexts) c->MarkAllDirty();
}

void ReleaseTextures() {
    if (!g_engine) return;
    g_engine->fonts.ReleaseTextures();
    RenderInterface* ri = GetRenderInterface();
    // Handles go back through the interface set at this moment, so it must still be the one that
    // made them.
    for (auto& [src, img] : g_engine->images)
        if (img.texture && ri) ri->ReleaseTexture(img.texture);
    // Without a record LoadImage starts over, so images that failed before are tried again too.
    g_engine->images.clear();
    // Batches point at image records: draw them anew.
    for (auto& c : g_engine->contexts) c->MarkAllDirty();
}

} // namespace Rml
