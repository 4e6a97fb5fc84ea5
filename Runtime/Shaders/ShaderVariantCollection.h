#pragma once

// A list of (shader, pass type, keywords) combinations whose programs are built ahead of play: warming the
// collection up applies each listed pass once and draws a degenerate triangle with it. Collections are made in code
// (the class has no stored form); a collection warms up at most once.
#include <map>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Shaders/ShaderKeywords.h"

class DynamicVBO;
class Shader;
struct DefaultMeshVertexFormat;
namespace Vireshold
{
class Pass;
}

class ShaderVariantCollection
{
public:
    struct VariantInfo
    {
        ShaderKeywordSet keywords;
        // Light-mode index, 0 to 11.
        int passType = 0;
    };
    struct ShaderInfo
    {
        std::vector<VariantInfo> variants;
    };
    typedef std::map<PPtr<Shader>, ShaderInfo> ShaderMap;
    typedef void WarmupFunc(Shader* shader, int subShaderIndex, Vireshold::Pass* pass,
                            const ShaderKeywordSet& keywords, DynamicVBO* vbo, void* userData);

    explicit ShaderVariantCollection(int instanceID = 0) : m_InstanceID(instanceID) {}

    static const char* GetClassStringStatic() { return "ShaderVariantCollection"; }
    int GetInstanceID() const { return m_InstanceID; }

    ShaderMap& GetShaders() { return m_Shaders; }
    const ShaderMap& GetShaders() const { return m_Shaders; }
    void AddVariant(PPtr<Shader> shader, int passType, const ShaderKeywordSet& keywords);
    bool IsWarmedUp() const { return m_WarmedUp; }

    void WarmupShaders();
    void WarmupShadersImpl(WarmupFunc* callback, DynamicVBO* vbo, void* userData);

    // The collections a reference can resolve to (no collection is a stored object); tests fill the list.
    static std::vector<ShaderVariantCollection*>& Findable();
    static ShaderVariantCollection* FindByInstanceID(int instanceID);

private:
    int m_InstanceID;
    ShaderMap m_Shaders;
    bool m_WarmedUp = false;
};

// The device's dynamic buffer holding one released chunk of three zeroed warm-up vertices; null on the null
// device or when no chunk can be mapped.
DynamicVBO* GetDummyVBOChunk();
// Compiles one variant: applies the pass with the keywords and draws the dummy chunk.
void ShaderWarmupFuncImpl(Shader* shader, int subShaderIndex, Vireshold::Pass* pass, const ShaderKeywordSet& keywords,
                          DynamicVBO* vbo, void* userData);

// Position, normal, colour, two texture coordinates and tangent: 60 bytes a vertex.
extern DefaultMeshVertexFormat gWarmupShaderVertexFormat;
