/*
 * Builds the engine objects a text mesh test works with and destroys them again afterwards. SetUp
 * initializes the test classes, makes the static font, then creates a time manager and publishes
 * it through the manager context. NewObject and NewMaterial record what they make in m_GameObjects
 * and m_Materials, and TearDown works through those lists. NewTextMesh relies on m_Font, so SetUp
 * must have run first; its component then belongs to the game object it was added to.
 */
#include "TextMeshTestSupport.h"

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"

using TextRenderingPrivate::Font;
using TextRenderingPrivate::TextMesh;

void TextMeshFixture::SetUp()
{
    InitializeGameObjectTestClasses();
    m_Font = MakeFont();
    m_Time = static_cast<TimeManager*>(Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
    m_Time->SetFrameCount(10);
}

void TextMeshFixture::TearDown()
{
    // Text meshes refer to the font, and so do cached layouts, so the objects go first, then the
    // cache, and the font after both.
    for (Korva::GameObject* gameObject : m_GameObjects)
        DestroyHierarchy(gameObject);
    TextRenderingPrivate::TextMeshGenerator::Flush();
    // Materials are kept by instance ID, so one that is already destroyed resolves to null and is
    // skipped.
    for (int id : m_Materials)
        if (Object* material = Object::IDToPointer(id))
            DestroySingleObject(material);
    // A test that destroys the font itself must set m_Font to null, or the font would be destroyed
    // twice.
    if (m_Font != nullptr)
        DestroySingleObject(m_Font);
    // The context drops its pointer before the time manager dies, so it never holds a dead one.
    SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
    DestroySingleObject(m_Time);
}

Font* TextMeshFixture::MakeFont()
{
    Font* font = static_cast<Font*>(Object::Produce(ClassID(Font), 0, kMemFont, kCreateObjectDefault));
    font->Reset();
    font->SetFontSize(10);
    font->SetLineSpacing(12.0f);
    font->SetAscent(8.0f);
    font->SetPixelScale(0.5f);
    font->CacheRects();
    font->AddCharacterInfoEntry(Rectf(0.0f, 0.0f, 0.25f, 0.5f), Rectf(1.0f, -2.0f, 6.0f, -8.0f), 8.0f, 'A', false);
    font->AddCharacterInfoEntry(Rectf(0.25f, 0.0f, 0.25f, 0.5f), Rectf(0.0f, -1.0f, 7.0f, -9.0f), 10.0f, 'B', false);
    font->AddCharacterInfoEntry(Rectf(), Rectf(), 5.0f, ' ', false);
    return font;
}

Korva::GameObject& TextMeshFixture::NewObject(bool active)
{
    Korva::GameObject* gameObject = NewGameObjectWithTransform("Text");
    if (active)
        gameObject->Activate();
    m_GameObjects.push_back(gameObject);
    return *gameObject;
}

TextMesh& TextMeshFixture::NewTextMesh(Korva::GameObject& gameObject)
{
    TextMesh* textMesh =
        static_cast<TextMesh*>(Object::Produce(ClassID(TextMesh), 0, kMemBaseObject, kCreateObjectDefault));
    textMesh->Reset();
    textMesh->SetFont(PPtr<Font>(m_Font));
    gameObject.AddComponentInternal(textMesh);
    return *textMesh;
}

Korva::Material* TextMeshFixture::NewMaterial()
{
    Korva::Material* material = KORVA_NEW(Korva::Material, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndAssignInstanceID(material);
    m_Materials.push_back(material->GetInstanceID());
    return material;
}

void TextMeshFixture::SetEveryField(TextMesh& textMesh)
{
    // Text and colour first: they lay the text out, before the static font meets the size override.
    textMesh.SetText("12");
    textMesh.SetColor(ColorRGBA32(0x11, 0x22, 0x33, 0x44));
    textMesh.SetOffsetZ(0.5f);
    textMesh.SetCharacterSize(2.0f);
    textMesh.SetLineSpacing(1.5f);
    textMesh.SetAnchor(kLowerRight);
    textMesh.SetAlignment(kCenter);
    textMesh.SetTabSize(8.0f);
    textMesh.SetFontSize(14);
    textMesh.SetFontStyle(2);
    textMesh.SetRichText(false);
    textMesh.SetFont(PPtr<Font>(m_Font));
}
