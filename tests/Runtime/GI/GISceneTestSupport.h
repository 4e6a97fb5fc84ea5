#pragma once

// Lights, render settings and lightmap settings of a GI test scene, with the scene manager initialised and a
// recording client attached.
#include "GITestClient.h"
#include "Runtime/Camera/LightTestSupport.h"
#include "Runtime/Graphics/LightmapSettings.h"

class GISceneTest : public LightTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    RenderSettings& Settings() { return *m_RenderSettings; }
    // A light of the type at the position, baked-and-realtime lightmapping (value 1, passing the client's default
    // filter) unless given.
    Light& AddLight(int type, const Vector3f& position, int lightmapping = Light::kLightmappingBakedAndRealtime);
    Korva::Material& NewMaterial();

    LightmapSettings* m_Lightmaps = nullptr;
    Object* m_PreviousLightmaps = nullptr;
    RecordingGIClient m_Client;
    std::vector<Object*> m_Materials;
};

// The chain of SpookyHash over the pieces, from the zero hash, as the GI hashes are built.
class ReferenceChain
{
public:
    template<class T>
    ReferenceChain& Add(const T& value)
    {
        return AddBytes(&value, sizeof(T));
    }
    ReferenceChain& AddBytes(const void* data, size_t size);
    Hash128 m_Hash;
};
