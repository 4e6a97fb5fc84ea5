#pragma once

// The shader asset: the source text and its parsed run-time form. A shader whose text fails to parse, or whose
// sub-shaders cannot run here, shares the default shader's parsed form so that what uses it still draws.
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"

class ChannelAssigns;

class Shader : public TextAsset
{
    REGISTER_DERIVED_CLASS(Shader, TextAsset)
    DECLARE_OBJECT_SERIALIZE()
public:
    Shader(MemLabelId label, ObjectCreationMode mode);
    ~Shader() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override;
    const char* GetName() const override;

    using TextAsset::SetScript;
    // Reparses; true when the new text runs here.
    bool SetScript(const KorvaStr& text) override;
    const KorvaStr& GetScriptClassName() const override { return m_ShaderName; }

    // "Internal-ErrorShader.shader" from the built-in resources, loaded once; null when missing.
    static Shader* GetDefault();
    static void LoadDefaultShaders();
    // "Internal-Clear.shader" from the built-in resources, loaded once.
    static Shader* GetScreenClearShader();
    // Tests without a resources file install the clear shader themselves; null forgets it.
    static void SetScreenClearShader(Shader* shader);
    // Tests without a resources file install the default shader themselves; null forgets it.
    static void SetDefault(Shader* shader);

    void Parse(const char* text, size_t length);
    void PostLoad();

    // The pass's channels; null (with an error, no device call) without a parsed form or for an index outside
    // its list.
    ChannelAssigns* SetPass(int subShaderIndex, int passIndex, uint32_t stateKey,
                            const Vireshold::PropertySheet* sheet, Vireshold::ShaderPassContext& context);
    Vireshold::Pass* GetShadowCasterPassToUse(int subShaderIndex, int& passIndexOut) const;
    int GetActiveSubShaderIndex() const;
    int GetSubShaderWithTagValue(int tagID, int valueID) const;
    Shader* GetDependency(const KorvaStr& name);
    // A new sheet with the default values; the caller owns it. Null without a parsed form.
    Vireshold::PropertySheet* MakeProperties() const;
    bool IsSupported() const;
    static int GetGlobalMaximumShaderLOD();
    static bool ShaderDisablesBatching(Shader* shader, float lodFade);

    Vireshold::IntShader* GetParsedShader() const { return m_Parsed; }
    // Tests: a parsed form and name set without parsing. The shader frees that form like its own, so a caller
    // that keeps it passes null again before the shader goes.
    void SetParsedShaderForTests(Vireshold::IntShader* parsed, const KorvaStr& name)
    {
        m_Parsed = parsed;
        m_ShaderName = name;
    }
    // Writers of data: the text kept as it is, under the name it declares; it is parsed when loaded.
    void SetScriptUnparsed(const KorvaStr& text, const KorvaStr& name)
    {
        SetScriptDontDirty(text);
        m_ShaderName = name;
    }
    Vireshold::Pass* GetShadowCasterPass() const { return m_ShadowCasterPass; }
    int GetShadowCasterPassIndex() const { return m_ShadowCasterPassIndex; }
    bool GetNeedsParsing() const { return m_NeedsParsing; }
    std::vector<PPtr<Shader> >& GetDependencies() { return m_Dependencies; }
    bool GetShaderIsBaked() const { return m_ShaderIsBaked; }
    void SetShaderIsBaked(bool baked) { m_ShaderIsBaked = baked; }

    static void MarkShaderHasErrors(Shader* shader);
    static void MarkShaderStateNotSupported(Shader* shader);
    // Instance IDs of the shaders marked since the last handling.
    static std::vector<int>& ShadersWithErrors();
    static std::vector<int>& ShadersWithUnsupportedState();
    static void HandleShadersWithErrors();

    static void DeleteAllShaders(std::vector<int>& ids);
    static void RecreateAllShaders(const std::vector<int>& ids);
    static void ReloadAllShaders();
    static void UnloadDefaultViresholdShader();
    static Vireshold::IntShader* GetDefaultParsedShader();

private:
    void DropParsedForm();
    void ClearShadowCaster()
    {
        m_ShadowCasterPass = nullptr;
        m_ShadowCasterPassIndex = 0;
    }

    Vireshold::IntShader* m_Parsed;
    Vireshold::Pass* m_ShadowCasterPass;
    int32_t m_ShadowCasterPassIndex;
    KorvaStr m_ShaderName;
    std::vector<PPtr<Shader> > m_Dependencies;
    bool m_ShaderIsBaked;
    bool m_NeedsParsing;
};

template<class TransferFunction>
void Shader::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Dependencies, "m_Dependencies");
    if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return;
    else
    {
        if constexpr (TransferFunction::IsWriting())
        {
            // What is written is always baked.
            bool baked = true;
            transfer.Transfer(baked, "m_ShaderIsBaked");
        }
        else
            transfer.Transfer(m_ShaderIsBaked, "m_ShaderIsBaked");
        transfer.Align();
    }
}

// The engine's clean-up: the default parsed form goes, then the shader runtime.
void CleanupShaders();

void RegisterClass_Shader();
