#pragma once

// A string shown as a mesh in the scene. The component owns one hidden mesh, refills it from the text mesh cache
// whenever its text, colour or font changes and hands it to the MeshRenderer of its game object, which draws it.
#include <type_traits>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Utilities/KorvaStr.h"

class Mesh;

namespace TextRenderingPrivate
{
class TextMesh : public Korva::Component
{
    REGISTER_DERIVED_CLASS(TextMesh, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    TextMesh(MemLabelId label, ObjectCreationMode mode);
    ~TextMesh() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode awakeMode) override;
    void Reset() override;

    static void InitializeClass();

    // Store and regenerate only on a real change.
    void SetText(const KorvaStr& text);
    const KorvaStr& GetText() const { return m_Text; }
    void SetColor(const ColorRGBA32& color);
    ColorRGBA32 GetColor() const { return m_Color; }

    // The assigned font, else the built-in one; null only when neither exists.
    Font* GetFont() const;
    void SetFont(PPtr<Font> font) { m_Font = font; }
    PPtr<Font> GetFontPPtr() const { return m_Font; }

    // The component's own mesh, made on first use.
    Mesh* GetMesh();
    // Hands the mesh (and, for an empty first slot, the font's material) to the game object's MeshRenderer.
    void SetupMeshRenderer();
    // Lays the text out and copies the result into the own mesh in local space.
    void ApplyToMesh();

    float GetOffsetZ() const { return m_OffsetZ; }
    void SetOffsetZ(float offset) { m_OffsetZ = offset; }
    float GetCharacterSize() const { return m_CharacterSize; }
    void SetCharacterSize(float size) { m_CharacterSize = size; }
    float GetLineSpacing() const { return m_LineSpacing; }
    void SetLineSpacing(float spacing) { m_LineSpacing = spacing; }
    int GetAnchor() const { return m_Anchor; }
    void SetAnchor(int anchor) { m_Anchor = (int16_t)anchor; }
    int GetAlignment() const { return m_Alignment; }
    void SetAlignment(int alignment) { m_Alignment = (int16_t)alignment; }
    float GetTabSize() const { return m_TabSize; }
    void SetTabSize(float size) { m_TabSize = size; }
    int GetFontSize() const { return m_FontSize; }
    void SetFontSize(int size) { m_FontSize = size; }
    int GetFontStyle() const { return m_FontStyle; }
    void SetFontStyle(int style) { m_FontStyle = style; }
    bool GetRichText() const { return m_RichText; }
    void SetRichText(bool richText) { m_RichText = richText; }

    // The own mesh without creating it.
    Mesh* GetMeshIfCreated() const { return m_Mesh; }

private:
    KorvaStr m_Text;
    float m_OffsetZ;
    float m_CharacterSize;
    float m_LineSpacing;
    int16_t m_Anchor;
    int16_t m_Alignment;
    float m_TabSize;
    int m_FontSize;
    int m_FontStyle;
    bool m_RichText;
    PPtr<Font> m_Font;
    ColorRGBA32 m_Color;
    // Runtime only: never stored.
    Mesh* m_Mesh;
};

template<class TransferFunction>
void TextMesh::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
    {
        transfer.Transfer(m_Font, "m_Font");
    }
    else
    {
        transfer.SetVersion(3);
        transfer.Transfer(m_Text, "m_Text");
        transfer.Transfer(m_OffsetZ, "m_OffsetZ");
        transfer.Transfer(m_CharacterSize, "m_CharacterSize");
        transfer.Transfer(m_LineSpacing, "m_LineSpacing");
        transfer.Transfer(m_Anchor, "m_Anchor");
        transfer.Transfer(m_Alignment, "m_Alignment");
        transfer.Transfer(m_TabSize, "m_TabSize");
        transfer.Transfer(m_FontSize, "m_FontSize");
        transfer.Transfer(m_FontStyle, "m_FontStyle");
        transfer.Transfer(m_RichText, "m_RichText");
        transfer.Align();
        transfer.Transfer(m_Font, "m_Font");
        transfer.Transfer(m_Color, "m_Color");
    }
}
}

void RegisterClass_TextMesh();
