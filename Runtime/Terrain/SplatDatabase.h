#pragma once

// The surface layers of a terrain and the alpha maps that weight them, four layers a map, and the two run-time
// textures made from them: the base map (the blended colour of the whole terrain) and the specular/metallic map.
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class TerrainData;

struct SplatPrototype
{
    PPtr<Texture2D> texture;
    PPtr<Texture2D> normalMap;
    Vector2f tileSize = Vector2f(15.0f, 15.0f);
    Vector2f tileOffset = Vector2f(0.0f, 0.0f);
    Vector4f specularMetallic = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    float smoothness = 0.0f;

    static const char* GetTypeString() { return "SplatPrototype"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(texture, "texture");
        transfer.Transfer(normalMap, "normalMap");
        transfer.Transfer(tileSize, "tileSize");
        transfer.Transfer(tileOffset, "tileOffset");
        transfer.Transfer(specularMetallic, "specularMetallic");
        transfer.Transfer(smoothness, "smoothness");
    }
};

class SplatDatabase
{
public:
    explicit SplatDatabase(TerrainData* owner) : m_Owner(owner) {}

    void AwakeFromLoadThreaded();
    void AwakeFromLoad(AwakeFromLoadMode mode);
    // Destroys the base map and the specular/metallic map.
    void MainThreadCleanup();
    // Gives every alpha-map slot that does not resolve a new map (the first layer at full weight in slot 0).
    void CheckConsistency();

    // Computes both run-time textures; threaded, it resolves through the partially-loaded lookup only, gives the
    // textures no instance ID and uploads nothing, and stops when a texture is not loaded yet.
    void RecalculateBasemap(bool threaded);
    void RecalculateBasemapIfDirty();
    void UploadBasemap();
    // Recomputes first when the active colour space changed; null until the base map has an instance ID.
    Texture2D* GetBasemap();
    Texture2D* GetSpecularMetallicMap() const;
    Texture2D* GetAlphaTexture(int index) const;
    int GetAlphaTextureCount() const { return (int)m_AlphaTextures.size(); }
    void SetMaterialRequiresMetallic(bool required);
    void SetMaterialRequiresSmoothness(bool required);
    bool IsBasemapDirty() const { return m_Dirty; }

    // Every layer's weight per alpha-map texel t: out[t * layers + layer].
    void GetAlphamaps(dynamic_array<uint8_t>& out, bool mainThread);
    bool CheckResourcesAvailable() const;
    bool CheckAlphamaps(bool mainThread) const;
    // A new alpha map of the alpha-map resolution filled with the colour.
    Texture2D* AllocateAlphamap(const ColorRGBAf& color);

    std::vector<SplatPrototype>& GetSplatPrototypes() { return m_Splats; }
    const std::vector<SplatPrototype>& GetSplatPrototypes() const { return m_Splats; }
    std::vector<PPtr<Texture2D> >& GetAlphaTextures() { return m_AlphaTextures; }
    int GetAlphamapResolution() const { return m_AlphamapResolution; }
    void SetAlphamapResolution(int resolution) { m_AlphamapResolution = resolution; }
    int GetBaseMapResolution() const { return m_BaseMapResolution; }
    void SetBaseMapResolution(int resolution) { m_BaseMapResolution = resolution; }
    int GetColorSpace() const { return m_ColorSpace; }
    bool GetMaterialRequiresMetallic() const { return m_MaterialRequiresMetallic; }
    bool GetMaterialRequiresSmoothness() const { return m_MaterialRequiresSmoothness; }

    static const char* GetTypeString() { return "SplatDatabase"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Splats, "m_Splats");
        transfer.Transfer(m_AlphaTextures, "m_AlphaTextures");
        transfer.Transfer(m_AlphamapResolution, "m_AlphamapResolution");
        transfer.Transfer(m_BaseMapResolution, "m_BaseMapResolution");
        transfer.Transfer(m_ColorSpace, "m_ColorSpace");
        transfer.Transfer(m_MaterialRequiresMetallic, "m_MaterialRequiresMetallic");
        transfer.Transfer(m_MaterialRequiresSmoothness, "m_MaterialRequiresSmoothness");
        transfer.Align();
        // One map per four layers: missing slots stay empty for CheckConsistency, extra ones are dropped.
        if (transfer.IsReading())
            m_AlphaTextures.resize((m_Splats.size() + 3) / 4);
    }

private:
    Texture2D* ResolveTexture(const PPtr<Texture2D>& reference, bool mainThread) const;
    int OwnerID() const;

    std::vector<SplatPrototype> m_Splats;
    std::vector<PPtr<Texture2D> > m_AlphaTextures;
    Texture2D* m_BaseMap = nullptr;
    Texture2D* m_SpecularMetallicMap = nullptr;
    TerrainData* m_Owner;
    int m_AlphamapResolution = 512;
    int m_BaseMapResolution = 512;
    int m_ColorSpace = -1;
    bool m_MaterialRequiresMetallic = true;
    bool m_MaterialRequiresSmoothness = true;
    bool m_Dirty = true;
};
