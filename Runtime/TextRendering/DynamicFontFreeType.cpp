/*
 * Runs FreeType on the engine's allocator and holds the process-wide library and font manager.
 * InitializeFreeTypeForFonts creates the library through Korva_FT_Init_FreeType, which gives it a
 * private copy of the memory hooks and notes both in gLibraries. CleanupFreeTypeForFonts releases
 * what depends on the library first, then destroys it. Other font code reads GetFreeTypeLibrary,
 * where null means FreeType is not running.
 */
#include "Runtime/TextRendering/DynamicFontFreeType.h"

#include <cstddef>

#include FT_MODULE_H

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// The result when the library's memory record cannot be copied.
const FT_Error kMemoryRecordError = 7;

// Libraries made here and the memory records they use; FreeType runs on the main thread only.
struct LibraryMemory
{
    FT_Library library;
    FT_Memory memory;
};
// An entry with both pointers null is free. With all four taken, a further library is refused with
// kMemoryRecordError.
LibraryMemory gLibraries[4];

FT_Library gFontLibrary = nullptr;
TextRenderingPrivate::FontsManager* gFontsManager = nullptr;

// The last resort of every dynamic font; the last two are what Linux systems carry.
const char* const kFallbackFamilies[] = {"Arial", "Arial Unicode MS", "Microsoft Sans Serif", "Microsoft YaHei",
                                         "Gulim", "MS Gothic", "Hiragino Kaku Gothic ProN", "Heiti TC", "AppleGothic",
                                         ".LastResort", "LastResort", "Liberation Sans", "DejaVu Sans"};
}

namespace TextRenderingPrivate
{
void* FTAlloc(FT_Memory, long size)
{
    if (size <= 0)
        return nullptr;
    // Running out of memory comes back as null, which FreeType turns into an error code for its
    // caller.
    return malloc_internal((size_t)size, 16, kMemFont, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
}

void* FTRealloc(FT_Memory, long, long newSize, void* block)
{
    if (newSize <= 0)
        return nullptr;
    return realloc_internal(block, (size_t)newSize, 16, kMemFont, kAllocateOptionReturnNullIfOutOfMemory, __FILE__,
                            __LINE__);
}

void FTFree(FT_Memory, void* block)
{
    KORVA_FREE(kMemFont, block);
}

FT_MemoryRec_ gFreeTypeMemory = {nullptr, &FTAlloc, &FTFree, &FTRealloc};

FT_Library GetFreeTypeLibrary()
{
    return gFontLibrary;
}

FontsManager* GetFontsManager()
{
    return gFontsManager;
}

void CreateFontsManager()
{
    if (gFontsManager != nullptr)
        return;
    gFontsManager = KORVA_NEW(FontsManager, kMemFont)();
    for (const char* name : kFallbackFamilies)
        gFontsManager->fallbacks.push_back(name);
}

void InitFontMetadataPreset(FontMetadataPreset& preset)
{
    AddSystemFontPresets(preset);
}

void DestroyFontsManager()
{
    KORVA_DELETE(gFontsManager, kMemFont);
}

void ReleaseConversionBitmap();

bool InitializeFreeTypeForFonts()
{
    if (gFontLibrary != nullptr)
        return true;
    if (Korva_FT_Init_FreeType(&gFontLibrary, &gFreeTypeMemory) != 0)
    {
        // A null library is how the rest of the font code sees that FreeType is not running.
        gFontLibrary = nullptr;
        ErrorString("Could not initialize FreeType");
        return false;
    }
    return true;
}

void CleanupFreeTypeForFonts()
{
    DestroyDynamicFontMap();
    // The conversion bitmap's buffer came from this library, so it has to be freed while the
    // library still exists.
    ReleaseConversionBitmap();
    if (gFontLibrary == nullptr)
        return;
    Korva_FT_Done_FreeType(gFontLibrary);
    // ~DynamicFontData checks this: fonts destroyed later must not close faces that went with the
    // library.
    gFontLibrary = nullptr;
}
}

FT_Error Korva_FT_Init_FreeType(FT_Library* library, FT_MemoryRec_* memory)
{
    *library = nullptr;
    LibraryMemory* slot = nullptr;
    for (LibraryMemory& entry : gLibraries)
        if (entry.library == nullptr && entry.memory == nullptr)
        {
            slot = &entry;
            break;
        }
    // The copy comes from the record's own hooks: the engine's, 16-byte aligned under "Font".
    FT_Memory copy = slot != nullptr ? static_cast<FT_Memory>(memory->alloc(memory, (long)sizeof(FT_MemoryRec_)))
                                     : nullptr;
    if (copy == nullptr)
    {
        ErrorString("FT_Init_FreeType: cannot allocate memory manager");
        return kMemoryRecordError;
    }
    *copy = *memory;
    // The library keeps the pointer to the record, so the copy must live as long as the library
    // does.
    FT_Error error = FT_New_Library(copy, library);
    if (error != 0)
    {
        *library = nullptr;
        copy->free(copy, copy);
        return error;
    }
    // A library from FT_New_Library has no modules; without these it could neither open fonts nor
    // render glyphs.
    FT_Add_Default_Modules(*library);
    slot->library = *library;
    slot->memory = copy;
    return 0;
}

FT_Error Korva_FT_Done_FreeType(FT_Library library)
{
    if (library == nullptr)
        return 0;
    // The library frees its own blocks through the record, so the record can only be released
    // afterwards, by its own hook. Clearing the entry makes it usable again.
    FT_Error error = FT_Done_Library(library);
    for (LibraryMemory& entry : gLibraries)
        if (entry.library == library)
        {
            entry.memory->free(entry.memory, entry.memory);
            entry.library = nullptr;
            entry.memory = nullptr;
        }
    return error;
}

