#pragma once
// The built-in font as the data builder writes it into the built-in resources file.
#include <string>
#include <vector>

#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/TextRendering/Font.h"
#include "../../Tools/DataBuilder/BuiltDataTestSupport.h"

namespace builtinfont
{
// The built-in font and its atlas texture read from the file at path and woken as at load; the IDs of what was read
// go on `objects`. Null unless the file holds one font and one atlas (the texture that carries the font's name
// among the file's other built-in textures).
inline TextRenderingPrivate::Font* Load(const std::string& path, std::vector<int>& objects)
{
    using TextRenderingPrivate::Font;
    std::vector<Font*> fonts = builttest::ReadObjectsOfClass<Font>(path, ClassID(Font));
    std::vector<Texture2D*> textures = builttest::ReadObjectsOfClass<Texture2D>(path, ClassID(Texture2D));
    for (Font* font : fonts)
        objects.push_back(font->GetInstanceID());
    for (Texture2D* texture : textures)
        objects.push_back(texture->GetInstanceID());
    Texture2D* atlas = nullptr;
    for (Texture2D* texture : textures)
        if (std::string(texture->GetName()) == "Arial.ttf")
            atlas = atlas == nullptr ? texture : nullptr;
    if (fonts.size() != 1 || atlas == nullptr)
        return nullptr;
    atlas->AwakeFromLoad(kDidLoadFromDisk);
    fonts[0]->SetTexture(PPtr<Texture>(atlas));
    fonts[0]->AwakeFromLoad(kDidLoadFromDisk);
    return fonts[0];
}
}
