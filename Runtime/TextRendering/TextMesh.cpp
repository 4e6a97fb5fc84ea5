/*
 * Builds the geometry of a scene text in a mesh the component owns and gives that mesh to the
 * MeshRenderer on its game object. Loading, SetText and SetColor lead to ApplyToMesh, which gets a
 * shared layout from TextMeshGenerator::Get and copies it, scaled and moved to the anchor, so the
 * cached layout itself is left as it was. The header's other setters only store a value, so
 * ApplyToMesh has to be called after them before the change shows. SetupMeshRenderer also fills an
 * empty material slot, which ApplyToMesh does not do.
 */
#include "Runtime/TextRendering/TextMesh.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/IMGUI/UTF16String.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_FULL(TextMesh, TextRenderingPrivate::TextMesh, ClassListIsAbstract(ClassID(TextMesh)),
                     &TextRenderingPrivate::TextMesh::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TextRenderingPrivate::TextMesh)

namespace TextRenderingPrivate
{
namespace
{
// Engine-made objects: not saved and not shown.
const int kHideAndDontSaveFlags = 61;

void HandleDidAddComponent(void* receiver, int, MessageData&)
{
    // The void pointer is read as an Object first and then narrowed; the narrowing holds because
    // this handler is registered for TextMesh only.
    static_cast<TextMesh*>(static_cast<Object*>(receiver))->SetupMeshRenderer();
}

MeshRenderer* ExactMeshRendererOf(const Korva::GameObject& gameObject)
{
    return static_cast<MeshRenderer*>(gameObject.QueryComponentExactTypeImplementation(ClassID(MeshRenderer)));
}
}

TextMesh::TextMesh(MemLabelId label, ObjectCreationMode mode)
    : Korva::Component(label, mode),
      m_OffsetZ(0.0f),
      m_CharacterSize(1.0f),
      m_LineSpacing(1.0f),
      m_Anchor(kUpperLeft),
      m_Alignment(kLeft),
      m_TabSize(4.0f),
      m_FontSize(0),
      m_FontStyle(0),
      m_RichText(true),
      m_Color(255, 255, 255, 255),
      m_Mesh(nullptr)
{
}

TextMesh::~TextMesh()
{
}

void TextMesh::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(TextMesh), kDidAddComponent, &HandleDidAddComponent, 0);
}

void TextMesh::MainThreadCleanup()
{
    // The mesh is destroyed here and not in the destructor; clearing the pointer keeps a second
    // cleanup from destroying it again.
    if (m_Mesh != nullptr)
    {
        DestroySingleObject(m_Mesh);
        m_Mesh = nullptr;
    }
    Super::MainThreadCleanup();
}

void TextMesh::Reset()
{
    Super::Reset();
    // Layout values return to their constructor defaults; the mesh is not rebuilt here.
    m_OffsetZ = 0.0f;
    m_CharacterSize = 1.0f;
    m_Anchor = kUpperLeft;
    m_Alignment = kLeft;
    m_LineSpacing = 1.0f;
    m_TabSize = 4.0f;
}

void TextMesh::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Super::AwakeFromLoad(awakeMode);
    if (IsActive())
    {
        // "-log-texts" also names the texts a scene starts with, so that the log says what a screen shows.
        if (!m_Text.empty() && HasARGV("log-texts"))
            printf_console("text %s: %s\n", GetName(), m_Text.c_str());
        // An active object needs both calls: this one can supply the font's material, the next
        // fills the mesh with the laid-out text.
        SetupMeshRenderer();
        ApplyToMesh();
    }
}

void TextMesh::SetText(const KorvaStr& text)
{
    // An equal string returns before ApplyToMesh, so setting the same text again does not force a
    // rebuild after SetFont or another storing setter.
    if (text == m_Text)
        return;
    m_Text = text;
    // "-log-texts": each change goes to the log, so that a run without a screen shows what it would say.
    if (HasARGV("log-texts"))
        printf_console("text %s: %s\n", GetName(), m_Text.c_str());
    ApplyToMesh();
}

void TextMesh::SetColor(const ColorRGBA32& color)
{
    if (color == m_Color)
        return;
    m_Color = color;
    ApplyToMesh();
}

Font* TextMesh::GetFont() const
{
    if (Font* font = m_Font.Resolve())
        return font;
    return GetBuiltinFont();
}

Mesh* TextMesh::GetMesh()
{
    if (m_Mesh == nullptr)
    {
        // Created once and then refilled, so renderers keep pointing at the same mesh until
        // MainThreadCleanup.
        m_Mesh = CreateObjectFromCode<Mesh>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
        m_Mesh->SetHideFlags(kHideAndDontSaveFlags);
    }
    return m_Mesh;
}

void TextMesh::SetupMeshRenderer()
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
        return;
    MeshRenderer* renderer = ExactMeshRendererOf(*gameObject);
    if (renderer == nullptr)
        return;
    renderer->SetSharedMesh(PPtr<Mesh>(GetMesh()));
    // The count is tested first because slot 0 may not exist; a material that is already assigned
    // is kept.
    if (renderer->GetMaterialCount() > 0 && renderer->GetMaterial(0).Resolve() == nullptr)
    {
        // An empty first slot shows the text with the font's own material.
        if (Font* font = GetFont())
            renderer->SetMaterial(font->GetMaterial(), 0);
    }
}

void TextMesh::ApplyToMesh()
{
    Mesh* mesh = GetMesh();
    const UTF16String text(m_Text.c_str());
    Font* font = GetFont();
    // The result belongs to the generator cache, which may delete it in a later collection, so it
    // is used within this call and not stored. Pixel correction is off, which leaves the offsets
    // fractional until they are scaled below.
    TextMeshGenerator* generated =
        font != nullptr ? TextMeshGenerator::Get(text, font, m_Anchor, m_Alignment, 0.0f, m_TabSize, m_LineSpacing,
                                                 m_RichText, false, m_Color, m_FontSize, m_FontStyle)
                        : nullptr;
    Mesh* source = generated != nullptr ? generated->GetMesh() : nullptr;
    if (source == nullptr)
    {
        // Without any font nothing is shown; the built-in resource manager has logged the missing font.
        mesh->Clear(false);
        return;
    }

    const Rectf& bounds = generated->GetBounds();
    // For a block 100 wide and 20 high, the rectangle is (0, 0, -100, 40). A middle-centre anchor
    // then gives the offset (-50, 10), and centred alignment adds 50 to x, making (0, 10). After
    // the y flip the block runs from 10 down to -10, centred on the origin.
    const float w = bounds.width;
    const float h = bounds.height;
    // With y growing downward this rectangle puts the anchor point of the block on the origin.
    Vector2f offset = generated->GetTextOffset(Rectf(0.0f, 0.0f, -w, 2.0f * h));
    // Centred and right-aligned lines were already placed left of x 0.
    if (m_Alignment == kCenter)
        offset.x += w * 0.5f;
    else if (m_Alignment == kRight)
        offset.x += w;

    // The font needs no null check here, since a generated layout exists only when there was a
    // font.
    const float s = m_CharacterSize * font->GetPixelScale();
    Matrix4x4f matrix;
    // The offset is multiplied by s because it is in layout units, while m_OffsetZ is already in
    // local space. The negative y scale turns the downward-growing layout upward.
    matrix.SetTranslate(Vector3f(offset.x * s, offset.y * s, m_OffsetZ));
    matrix.Scale(Vector3f(s, -s, s));

    mesh->CopyTransformed(*source, matrix);
    AABB transformed;
    TransformAABB(source->GetLocalAABB(), matrix, transformed);
    mesh->SetBounds(transformed);

    // Assigned again on each rebuild, so a renderer that SetupMeshRenderer did not reach still
    // gets the mesh.
    Korva::GameObject* gameObject = GetGameObjectPtr();
    MeshRenderer* renderer = gameObject != nullptr ? ExactMeshRendererOf(*gameObject) : nullptr;
    if (renderer != nullptr)
        renderer->SetSharedMesh(PPtr<Mesh>(mesh));
}
}
