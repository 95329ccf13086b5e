// The engine's global entry points.
#pragma once

#include "rml/context.h"
#include "rml/element.h"
#include "rml/interfaces.h"

namespace Rml {

// Starts the engine; needs a render interface. False when it cannot start.
bool Initialise();
// Removes every context and face, releasing what the render interface holds.
void Shutdown();

Context* CreateContext(const String& name, Vector2i dimensions);
bool RemoveContext(const String& name);
Context* GetContext(const String& name);

// A face with the family, style and weight the font file names.
bool LoadFontFace(const String& file_path, bool fallback_face = false, Style::FontWeight weight = Style::FontWeight::Auto);
// A face under a given family and style.
bool LoadFontFace(const String& file_path, const String& family, Style::FontStyle style,
                  Style::FontWeight weight = Style::FontWeight::Auto, bool fallback_face = false);
// The order in which fallback families are tried (names compared without case).
void SetFallbackFontOrder(const StringList& families);
// Drops glyph caches and atlases; all text is laid out again.
void ReleaseFontResources();
// Releases every texture the render interface made; they are made again when next drawn.
void ReleaseTextures();

} // namespace Rml
