/*
 * Destroys an atlas's textures and empties the handles, so a repeated release finds nothing left
 * to destroy.
 */
#include "Runtime/GI/Enlighten/DynamicOutputTextures.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Utilities/LogAssert.h"

void DynamicOutputTextures::ReleaseTextures()
{
    if (m_RefCount.load() > 0)
    {
        ErrorString("Attempting to release atlas texture that is in use. Cannot release texture.");
        return;
    }
    for (PPtr<Texture2D>& texture : m_Textures)
    {
        // A handle without a live texture gives null and is skipped.
        if (Texture2D* object = texture)
            DestroySingleObject(object);
        texture = PPtr<Texture2D>();
    }
}
