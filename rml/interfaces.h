// What a host gives the engine: time and logging, drawing, and file access.
#pragma once

#include "rml/types.h"

#include <cstdio>

namespace Rml {

namespace Log {
enum Type { LT_ALWAYS = 0, LT_ERROR, LT_ASSERT, LT_WARNING, LT_INFO, LT_DEBUG };
// Sends a formatted line to the system interface (or standard error without one).
void Message(Type type, const char* format, ...) __attribute__((format(printf, 2, 3)));
} // namespace Log

class SystemInterface {
public:
    virtual ~SystemInterface();
    virtual double GetElapsedTime();
    virtual int TranslateString(String& translated, const String& input);
    virtual void JoinPath(String& translated_path, const String& document_path, const String& path);
    virtual bool LogMessage(Log::Type type, const String& message);
    virtual void SetMouseCursor(const String& cursor_name);
    virtual void SetClipboardText(const String& text);
    virtual void GetClipboardText(String& text);
    virtual void ActivateKeyboard(Vector2f caret_position, float line_height);
    virtual void DeactivateKeyboard();
};

class RenderInterface {
public:
    virtual ~RenderInterface();
    virtual CompiledGeometryHandle CompileGeometry(Span<const Vertex> vertices, Span<const int> indices) = 0;
    virtual void RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) = 0;
    virtual void ReleaseGeometry(CompiledGeometryHandle geometry) = 0;
    virtual TextureHandle LoadTexture(Vector2i& texture_dimensions, const String& source) = 0;
    virtual TextureHandle GenerateTexture(Span<const byte> source, Vector2i source_dimensions) = 0;
    virtual void ReleaseTexture(TextureHandle texture) = 0;
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(Rectanglei region) = 0;
};

class FileInterface {
public:
    virtual ~FileInterface();
    virtual FileHandle Open(const String& path);
    virtual void Close(FileHandle file);
    virtual size_t Read(void* buffer, size_t size, FileHandle file);
    virtual bool Seek(FileHandle file, long offset, int origin);
    virtual size_t Tell(FileHandle file);
    virtual size_t Length(FileHandle file);
    // Whole file into `out`; false when it cannot be opened.
    bool LoadFile(const String& path, String& out);
};

void SetSystemInterface(SystemInterface* system_interface);
SystemInterface* GetSystemInterface();
void SetRenderInterface(RenderInterface* render_interface);
RenderInterface* GetRenderInterface();
void SetFileInterface(FileInterface* file_interface);
FileInterface* GetFileInterface();
// True while no file interface was set: files come from disk as they are.
bool UsesDefaultFileInterface();

} // namespace Rml
