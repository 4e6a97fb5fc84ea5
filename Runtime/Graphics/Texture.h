#pragma once

// Stand-in until textures are built: what the super-size screenshot changes on every texture (mip-map bias,
// applied through the texture's settings), the global anisotropic-filtering limits and the device's reload.
#include <string>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Utilities/StandInTrace.h"

class TextureSettings
{
public:
    static void GetAnisoLimits(int& minAniso, int& maxAniso)
    {
        minAniso = Limits()[0];
        maxAniso = Limits()[1];
    }
    static void SetAnisoLimits(int minAniso, int maxAniso)
    {
        Limits()[0] = minAniso;
        Limits()[1] = maxAniso;
    }

private:
    static int* Limits()
    {
        static int limits[2] = { 1, 16 };
        return limits;
    }
};

class Texture : public NamedObject
{
public:
    Texture(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}

    static int GetClassIDStatic() { return ClassID(Texture); }
    static const char* GetClassStringStatic() { return "Texture"; }
    int GetClassIDVirtualInternal() const override { return ClassID(Texture); }

    virtual bool HasMipMap() const { return false; }
    // 2: two-dimensional.
    virtual int GetDimension() const { return 2; }
    float GetMipMapBias() const { return m_MipBias; }
    void SetMipMapBias(float bias) { m_MipBias = bias; }
    virtual void ApplySettings() {}

    // Unloads and/or uploads every texture's device copy; traced until textures are built.
    static void ReloadAll(bool unload, bool load, bool forceUnloadAll, bool keepUsers)
    {
        standin::Trace(std::string("Texture::ReloadAll(") + (unload ? "1" : "0") + (load ? ",1" : ",0") +
                       (forceUnloadAll ? ",1" : ",0") + (keepUsers ? ",1)" : ",0)"));
    }

private:
    float m_MipBias = 0.0f;
};
