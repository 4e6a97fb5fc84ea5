/*
 * Keeps one process-wide hash table from texture ids to native handles. Inserting prepares the
 * table first, while removal and lookup return at once if nothing has prepared it.
 */
#include "Runtime/GfxDevice/TextureIdMap.h"

TextureIdMap::TextureMap TextureIdMap::s_Textures;
bool TextureIdMap::s_Inited = false;

void TextureIdMap::Initialize()
{
    if (s_Inited)
        return;
    // dense_hash_map needs its empty key before the first insert and its deleted key before the
    // first erase.
    s_Textures.set_empty_key(kEmptyKey);
    s_Textures.set_deleted_key(kDeletedKey);
    s_Inited = true;
}

void TextureIdMap::UpdateTexture(TextureID texture, intptr_t nativeTexture)
{
    // The table's marker keys are never texture ids.
    if (texture == kEmptyKey || texture == kDeletedKey)
        return;
    Initialize();
    s_Textures[texture] = nativeTexture;
}

void TextureIdMap::RemoveTexture(TextureID texture)
{
    if (!s_Inited || texture == kEmptyKey || texture == kDeletedKey)
        return;
    s_Textures.erase(texture);
}

intptr_t TextureIdMap::QueryNativeTexture(TextureID texture)
{
    if (!s_Inited || texture == kEmptyKey || texture == kDeletedKey)
        return 0;
    TextureMap::const_iterator it = s_Textures.find(texture);
    // A stored handle of 0 looks the same as an absent id.
    return it != s_Textures.end() ? it->second : 0;
}
