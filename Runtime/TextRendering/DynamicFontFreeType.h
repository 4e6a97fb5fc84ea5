#pragma once

// FreeType over the engine allocator, and the per-font and process-wide records of dynamic fonts.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYSTEM_H

namespace TextRenderingPrivate
{
// Allocation hooks of the library: 16-byte aligned blocks under the "Font" label.
void* FTAlloc(FT_Memory memory, long size);
void* FTRealloc(FT_Memory memory, long currentSize, long newSize, void* block);
void FTFree(FT_Memory memory, void* block);

// The memory record the class set-up hands to Korva_FT_Init_FreeType (the hooks above).
extern FT_MemoryRec_ gFreeTypeMemory;
// The library of the font class; null while FreeType is not running.
FT_Library GetFreeTypeLibrary();

// The faces of one dynamic font. Not built yet: it holds nothing.
struct DynamicFontData
{
};

// The font manager lists (font folders, metadata preset, fallback names). Not built yet: an empty record that
// lives from class initialisation to clean-up.
struct FontsManager
{
};
// Null outside the font class's life.
FontsManager* GetFontsManager();
void CreateFontsManager();
void DestroyFontsManager();

// Starts FreeType for the font class; false after logging "Could not initialize FreeType".
bool InitializeFreeTypeForFonts();
void CleanupFreeTypeForFonts();
}

// Creates a library whose allocations go through a copy of memory. 0 on success, else the FreeType error (7, out of
// memory, when the copy cannot be made).
FT_Error Korva_FT_Init_FreeType(FT_Library* library, FT_MemoryRec_* memory);
// Destroys a library made by Korva_FT_Init_FreeType and frees its memory record.
FT_Error Korva_FT_Done_FreeType(FT_Library library);
