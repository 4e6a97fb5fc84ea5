#pragma once

// A parsed shader at run time: alternative sub-shaders (the first the device can run wins), the default values
// of its properties, its fallback and dependencies, and the queue and tag settings the render loops read. A
// sub-shader holds its passes (shared, reference counted), tags, level of detail and render queue.
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class Shader;
class ShaderErrors;

namespace Vireshold
{
class PropertySheet;
struct ParserShader;
struct ParserSubShader;

typedef std::vector<PPtr<Shader> > DependencyShaders;

enum { kRenderPathCount = 5 }; // vertex-lit, vertex-lit with lightmaps, forward, light pre-pass, deferred

// "Geometry+1" -> 2001 and the like; false (value unchanged) for text that names no queue.
bool ParseQueueAndOffset(const KorvaStr& text, int& value);

class SubShader
{
public:
    SubShader();
    // Same passes (each retained once more), tags, LOD, shadow settings; the derived fields are recomputed by
    // PostLoad.
    SubShader(const SubShader& other);
    SubShader& operator=(const SubShader&) = delete;
    ~SubShader();

    // Allocated under kMemShader; free with KORVA_DELETE under the same label.
    static SubShader* CreateFromSubShader(const SubShader& other);
    // Null when a use-pass resolved to nothing.
    static SubShader* CreateFromParsedSubShader(const ParserSubShader& parsed, DependencyShaders& dependencyShaders,
                                                bool useListOnly, ShaderErrors& errors, Shader* shader);

    // Appends the passes of that exact (upper-case) name, retaining each.
    void FindNamedPasses(const KorvaStr& name, dynamic_array<Pass*>& out) const;
    void CollectChannels(const PropertySheet* sheet);
    void InsertDefaultPass(Pass* pass);
    // Appends a pass whose reference the sub-shader takes over, counted as usable.
    void AddPass(Pass* pass);
    bool IsSubShaderSupported(const PropertySheet* sheet, bool& hasShadowPass);
    void PostLoad();

    int GetValidPassCount() const { return m_ValidPassCount; }
    int GetTotalPassCount() const { return (int)m_Passes.size(); }
    Pass* GetPass(int index) const { return m_Passes[index]; }
    ShaderTagMap& GetTags() { return m_Tags; }
    const ShaderTagMap& GetTags() const { return m_Tags; }
    int GetTag(int nameID) const;
    int GetLOD() const { return m_LOD; }
    void SetLOD(int lod) { m_LOD = lod; }
    uint32_t GetRenderPathMask() const { return m_RenderPathMask; }
    bool GetHasForwardAddPass() const { return m_HasForwardAddPass != 0; }
    bool GetForwardAddShadows() const { return m_ForwardAddShadows != 0; }
    bool GetOnlyShadowPassesLeft() const { return m_OnlyShadowPassesLeft != 0; }
    bool GetUsesLitRenderPaths() const { return m_UsesLitRenderPaths != 0; }
    bool GetCastsShadows() const { return m_CastsShadows; }
    int GetShadowCasterPassIndex() const { return m_ShadowCasterPass; }
    int GetRenderQueue() const { return m_RenderQueue; }
    // A pass was taken out because the device has no fixed-function support.
    bool GetHadPassRemoved() const { return m_HadPassRemoved; }

private:
    void RemovePassAt(int index);

    dynamic_array<Pass*> m_Passes;
    int32_t m_ValidPassCount;
    ShaderTagMap m_Tags;
    int32_t m_LOD;
    uint32_t m_RenderPathMask;
    uint8_t m_HasForwardAddPass;
    uint8_t m_ForwardAddShadows;
    uint8_t m_OnlyShadowPassesLeft;
    uint8_t m_UsesLitRenderPaths;
    bool m_CastsShadows;
    int32_t m_ShadowCasterPass;
    int32_t m_RenderQueue;
    bool m_HadPassRemoved = false;
    // Unsupported shadow passes kept in the list but not counted as usable.
    std::set<const Pass*> m_UncountedShadowPasses;
};

class IntShader
{
public:
    IntShader();
    ~IntShader();
    IntShader(const IntShader&) = delete;
    IntShader& operator=(const IntShader&) = delete;

    // Allocated under kMemShader; free with KORVA_DELETE under the same label.
    static IntShader* CreateFromParsedShader(const ParserShader& parsed, DependencyShaders& dependencyShaders,
                                             bool useListOnly, ShaderErrors& errors, Shader* shader);

    void PostLoad();
    // The value id of the tag in the active sub-shader, or in the first sub-shader that has it; -1 when absent.
    int GetTag(int tagID, bool currentSubShaderOnly) const;
    // The shader name of the dependency, or null.
    const KorvaStr* GetDependency(const KorvaStr& name) const;
    int GetRenderQueue(int subShaderIndex) const;
    int GetRenderQueue() const { return m_RenderQueue; }
    // A copy of the default properties; the caller owns it (Release under kMemShader).
    PropertySheet* MakeProperties() const;
    void ResolveFallback(const ParserShader& parsed, Shader* ownerShader, DependencyShaders& dependencyShaders,
                         bool useListOnly, ShaderErrors& errors);
    void RemoveUnsupportedSubShaders();
    void LinkShader(DependencyShaders& dependencyShaders, bool useListOnly, ShaderErrors& errors);
    void CreateStateBlocksForKey(uint32_t key, const PropertySheet* sheet, const ShaderPassContext& context);

    // Takes over a sub-shader allocated under kMemShader.
    void AddSubShader(SubShader* subShader) { m_SubShaders.push_back(subShader); }
    int GetSubShaderCount() const { return (int)m_SubShaders.size(); }
    SubShader& GetSubShader(int index) const { return *m_SubShaders[index]; }
    int GetActiveSubShaderIndex() const { return m_ActiveSubShader; }
    void SetActiveSubShaderIndex(int index) { m_ActiveSubShader = index; }
    int GetSubShaderIndexForRenderPath(int path) const { return m_SubShaderPerRenderPath[path]; }
    int GetMaximumLOD() const { return m_MaximumLOD; }
    void SetMaximumLOD(int lod) { m_MaximumLOD = lod; }
    bool GetIgnoreProjector() const { return m_IgnoreProjector; }
    int GetDisableBatching() const { return m_DisableBatching; }
    bool GetUsesLitRenderPaths() const { return m_UsesLitRenderPaths; }
    // Set: a six-pass skybox shader still draws its sky as a whole with every pass, not face by face.
    bool GetPerFaceFlag() const { return m_PerFaceFlag; }
    void SetPerFaceFlag(bool flag) { m_PerFaceFlag = flag; }
    const dynamic_array<int>& GetPropsAffectingStateBlocks() const { return m_PropsAffectingStateBlocks; }
    const PropertySheet* GetDefaultProperties() const { return m_DefaultProperties; }
    const KorvaStr& GetCustomEditorName() const { return m_CustomEditorName; }
    const KorvaStr& GetFallbackName() const { return m_FallbackName; }
    const std::vector<std::pair<KorvaStr, KorvaStr> >& GetDependencies() const { return m_Dependencies; }

private:
    std::vector<SubShader*> m_SubShaders;
    int32_t m_SubShaderPerRenderPath[kRenderPathCount];
    int32_t m_ActiveSubShader;
    int32_t m_RenderQueue;
    int32_t m_MaximumLOD; // -1: the global limit
    bool m_IgnoreProjector;
    uint8_t m_DisableBatching; // 0 no, 1 always, 2 while LOD fading
    bool m_UsesLitRenderPaths;
    bool m_PerFaceFlag = false;
    dynamic_array<int> m_PropsAffectingStateBlocks;
    PropertySheet* m_DefaultProperties;
    KorvaStr m_CustomEditorName;
    KorvaStr m_FallbackName;
    std::vector<std::pair<KorvaStr, KorvaStr> > m_Dependencies;
};
}
