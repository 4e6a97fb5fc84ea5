#pragma once

// Stand-in until textures are built: a named object under the texture's class ID, which is all the cursor set-up
// reads of it.
#include "Runtime/Graphics/Texture.h"

class Texture2D : public Texture
{
public:
    Texture2D(MemLabelId label, ObjectCreationMode mode) : Texture(label, mode) {}

    static int GetClassIDStatic() { return ClassID(Texture2D); }
    static const char* GetClassStringStatic() { return "Texture2D"; }
    int GetClassIDVirtualInternal() const override { return ClassID(Texture2D); }

    TextureDimension GetDimension() const override { return kTexDim2D; }
    bool ExtractImage(ImageReference*, int) const override { return false; }
    int GetDataWidth() const override { return 0; }
    int GetDataHeight() const override { return 0; }
    int CountMipmaps() const override { return 1; }
    void UnloadFromGfxDevice(bool) override {}
    void UploadToGfxDevice() override {}

    // Uploads textures read on the loading thread; nothing is uploaded yet.
    static void IntegrateLoadedImmediately() {}
};
