// The text mesh component: when it regenerates, where the text lands, its link to the mesh renderer, its stored
// form and its own mesh's life.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "TextMeshTestSupport.h"

using TextRenderingPrivate::Font;
using TextRenderingPrivate::TextMesh;
using TextRenderingPrivate::TextMeshGenerator;

namespace
{
// Copies the vertex positions out of a mesh so that two meshes can be compared point by point. A
// mesh without vertices gives an empty vector, and ExtractVertexArray is then not called, since
// there is no storage to hand it.
std::vector<Vector3f> Positions(const Mesh& mesh)
{
    std::vector<Vector3f> positions(mesh.GetVertexCount());
    if (!positions.empty())
        mesh.ExtractVertexArray(positions.data());
    return positions;
}

class TextMeshTest : public TextMeshFixture
{
protected:
    // The cache entry the text mesh's current settings map to (a hit: the text mesh asked for it).
    TextMeshGenerator* EntryOf(const TextMesh& textMesh)
    {
        // The arguments have to be the ones the component itself uses, or the lookup would give a
        // different layout and the comparisons would mean nothing. Character size and offset z are
        // not among them: they act on the copied vertices, so one cached layout serves every size
        // and offset.
        return TextMeshGenerator::Get(UTF16String(textMesh.GetText().c_str()), textMesh.GetFont(),
                                      textMesh.GetAnchor(), textMesh.GetAlignment(), 0.0f, textMesh.GetTabSize(),
                                      textMesh.GetLineSpacing(), textMesh.GetRichText(), false, textMesh.GetColor(),
                                      textMesh.GetFontSize(), textMesh.GetFontStyle());
    }
};
}

// The cache is the witness here: after a flush it holds one entry if the text mesh asked for a
// layout and none if it did not.
TEST_F(TextMeshTest, RegeneratesOnlyOnARealChange)
{
    TextMesh& textMesh = NewTextMesh(NewActiveObject());
    // Drops whatever setting up the component may have cached, so the count below comes from
    // SetText alone.
    TextMeshGenerator::Flush();
    textMesh.SetText("AB");
    ASSERT_EQ(1u, TextMeshGenerator::GetCache().size());
    // Four vertices per character and four more at the end.
    EXPECT_EQ(12u, textMesh.GetMesh()->GetVertexCount());

    // With the cache emptied, an unchanged text or colour asks it for nothing.
    TextMeshGenerator::Flush();
    // Both calls repeat the current values: the text is still "AB", and opaque white is the colour
    // a new text mesh starts with.
    textMesh.SetText("AB");
    textMesh.SetColor(ColorRGBA32(255, 255, 255, 255));
    EXPECT_TRUE(TextMeshGenerator::GetCache().empty());
    EXPECT_EQ(12u, textMesh.GetMesh()->GetVertexCount());

    // A different text of the same length regenerates.
    textMesh.SetText("BA");
    EXPECT_EQ(1u, TextMeshGenerator::GetCache().size());

    // Any one changed colour byte regenerates, and the mesh takes the colour.
    const ColorRGBA32 colors[] = {ColorRGBA32(254, 255, 255, 255), ColorRGBA32(254, 0, 255, 255),
                                  ColorRGBA32(254, 0, 1, 255), ColorRGBA32(254, 0, 1, 128)};
    // Each colour differs from the one before in a single byte: red 255 to 254, green 255 to 0,
    // blue 255 to 1, alpha 255 to 128. A comparison that left out one channel would fail at that
    // step.
    for (const ColorRGBA32& color : colors)
    {
        SCOPED_TRACE(color.AsUInt32());
        // Without this flush an entry from the previous colour would still be counted, and the
        // check would pass even if SetColor did nothing.
        TextMeshGenerator::Flush();
        textMesh.SetColor(color);
        EXPECT_EQ(1u, TextMeshGenerator::GetCache().size());
        std::vector<ColorRGBA32> vertexColors(textMesh.GetMesh()->GetVertexCount());
        textMesh.GetMesh()->ExtractColorArray(vertexColors.data());
        for (const ColorRGBA32& vertexColor : vertexColors)
            EXPECT_EQ(color.AsUInt32(), vertexColor.AsUInt32());
    }
}

// The engine's clean-up destroys every object before the text module empties its cache: a cached layout whose mesh
// is gone is dropped without touching the mesh again.
TEST_F(TextMeshTest, FlushingTheCacheAfterItsMeshesWereDestroyed)
{
    TextMesh& textMesh = NewTextMesh(NewActiveObject());
    TextMeshGenerator::Flush();
    textMesh.SetText("AB");
    ASSERT_EQ(1u, TextMeshGenerator::GetCache().size());
    // This is the mesh of the cached layout, not the text mesh's own copy, which stays alive
    // throughout the test.
    Mesh* cached = TextMeshGenerator::GetCache()[0]->GetMesh();
    ASSERT_NE(nullptr, cached);
    // The ID is read while the mesh still exists; afterwards it is the only valid way to ask
    // whether the mesh is gone.
    const int cachedID = cached->GetInstanceID();
    DestroySingleObject(cached);
    ASSERT_EQ(nullptr, Object::IDToPointer(cachedID));

    // Recording starts after the mesh is destroyed, so an entry in the log can only come from the
    // flush.
    LogRecorder log;
    TextMeshGenerator::Flush();
    EXPECT_TRUE(TextMeshGenerator::GetCache().empty());
    EXPECT_TRUE(log.Entries().empty());
}

// Every anchor with every alignment on two lines of different widths: the chosen point of the text block lies on
// the origin, with y up, and the glyphs follow the layout by a scale of (s, -s).
TEST_F(TextMeshTest, TheAnchorPointOfTheBlockLiesOnTheOrigin)
{
    TextMesh& textMesh = NewTextMesh(NewActiveObject());
    textMesh.SetCharacterSize(2.0f); // s = 2 × pixel scale 0.5
    const float s = 1.0f;
    textMesh.SetText("AB\nA");
    // The anchors run row by row from the upper left, so anchor % 3 is the column and anchor / 3
    // the row. Anchor 5, for example, is column 2 and row 1: the right end of the middle row.
    for (int anchor = kUpperLeft; anchor <= kLowerRight; ++anchor)
    {
        for (int alignment = kLeft; alignment <= kRight; ++alignment)
        {
            SCOPED_TRACE(testing::Message() << "anchor " << anchor << ", alignment " << alignment);
            textMesh.SetAnchor(anchor);
            textMesh.SetAlignment(alignment);
            // Rebuilds the mesh before it is read, so the result does not depend on whether the
            // two setters did so themselves.
            textMesh.ApplyToMesh();
            TextMeshGenerator* entry = EntryOf(textMesh);
            ASSERT_NE(nullptr, entry);
            const std::vector<Vector3f> generated = Positions(*entry->GetMesh());
            const std::vector<Vector3f> placed = Positions(*textMesh.GetMesh());
            // The line break counts as a character: "AB\nA" has four, which gives 4 × 4 vertices
            // and four more at the end, 20 in all.
            ASSERT_EQ(20u, generated.size());
            ASSERT_EQ(generated.size(), placed.size());

            // The shift of the layout, measured on the first vertex and the same for all.
            const float shiftX = placed[0].x - s * generated[0].x;
            // Since y is flipped, placed.y = -s × generated.y + shiftY, and solving for the shift
            // adds the generated value instead of subtracting it.
            const float shiftY = placed[0].y + s * generated[0].y;
            for (size_t i = 0; i < placed.size(); ++i)
            {
                EXPECT_FLOAT_EQ(s * generated[i].x + shiftX, placed[i].x) << i;
                EXPECT_FLOAT_EQ(-s * generated[i].y + shiftY, placed[i].y) << i;
                EXPECT_EQ(0.0f, placed[i].z) << i;
            }

            const Rectf& bounds = entry->GetBounds();
            // With a zero width all three columns would expect the same left edge, and the
            // horizontal check would tell nothing.
            ASSERT_GT(bounds.width, 0.0f);
            // The layout's bounds go through the same scale and shift as the glyphs, which gives
            // the edges of the block as it is placed.
            const float left = s * bounds.x + shiftX;
            const float top = -s * bounds.y + shiftY;
            const float w = s * bounds.width;
            const float h = s * bounds.height;
            // The left edge lies at zero, half a width or a full width to the left of the origin.
            // Were the block 18 wide, the three columns would start at 0, -9 and -18. Vertically
            // the signs are reversed because y points up: a lower anchor has its top edge at +h,
            // so that the bottom edge lies on the origin.
            const float expectedLeft[3] = {0.0f, -w * 0.5f, -w};
            const float expectedTop[3] = {0.0f, h * 0.5f, h};
            EXPECT_NEAR(expectedLeft[anchor % 3], left, 1e-4f);
            EXPECT_NEAR(expectedTop[anchor / 3], top, 1e-4f);
        }
    }
}

// Takes the mesh at size 1 and offset 0 as the reference, then expects each other size to multiply
// x and y, the anchor shift included, while z takes the offset unscaled.
TEST_F(TextMeshTest, CharacterSizeScalesAboutTheOriginAndOffsetZIsAddedAfter)
{
    TextMesh& textMesh = NewTextMesh(NewActiveObject());
    textMesh.SetAnchor(kMiddleCenter);
    textMesh.SetText("AB\nA");
    const std::vector<Vector3f> unit = Positions(*textMesh.GetMesh());
    ASSERT_EQ(20u, unit.size());
    // At size 1 (s = pixel scale 0.5) a generated point g lands on (0.5 g.x + shiftX, -0.5 g.y + shiftY).
    TextMeshGenerator* entry = EntryOf(textMesh);
    // The entry is looked up once for all the sizes below, which works because the size takes no
    // part in the lookup. The cache must not be flushed before the loop is done.
    ASSERT_NE(nullptr, entry);
    const Vector3f g0 = Positions(*entry->GetMesh())[0];
    const float shiftX = unit[0].x - 0.5f * g0.x;
    const float shiftY = unit[0].y + 0.5f * g0.y;
    const AABB& generatedBounds = entry->GetMesh()->GetLocalAABB();

    // The offset stays 0.25 at each size; were it scaled as well, size 3 would put the text at
    // 0.75.
    textMesh.SetOffsetZ(0.25f);
    // Size -1 mirrors the text through the origin in x and y, and size 0 collapses it onto the
    // point (0, 0, 0.25) while keeping its 20 vertices.
    for (float size : {1.0f, 3.0f, -1.0f, 0.0f})
    {
        SCOPED_TRACE(size);
        textMesh.SetCharacterSize(size);
        textMesh.ApplyToMesh();
        const Mesh& mesh = *textMesh.GetMesh();
        const std::vector<Vector3f> placed = Positions(mesh);
        ASSERT_EQ(unit.size(), placed.size());
        for (size_t i = 0; i < placed.size(); ++i)
        {
            EXPECT_FLOAT_EQ(size * unit[i].x, placed[i].x) << i;
            EXPECT_FLOAT_EQ(size * unit[i].y, placed[i].y) << i;
            EXPECT_FLOAT_EQ(0.25f, placed[i].z) << i;
        }
        // The bounds are the generated ones through the same transform, whatever the sign of the size.
        const float x0 = size * (0.5f * generatedBounds.GetMin().x + shiftX);
        // Either end may turn out to be the smaller one, hence the min and max below. If the
        // generated x ran from 0 to 16 with a shift of -2, size 1 would give -2 and 6, but size -1
        // would give 2 and -6. In y the ends already trade places at a positive size because of
        // the flip.
        const float x1 = size * (0.5f * generatedBounds.GetMax().x + shiftX);
        const float y0 = size * (-0.5f * generatedBounds.GetMin().y + shiftY);
        const float y1 = size * (-0.5f * generatedBounds.GetMax().y + shiftY);
        const AABB& bounds = mesh.GetLocalAABB();
        EXPECT_NEAR(std::min(x0, x1), bounds.GetMin().x, 1e-4f);
        EXPECT_NEAR(std::max(x0, x1), bounds.GetMax().x, 1e-4f);
        EXPECT_NEAR(std::min(y0, y1), bounds.GetMin().y, 1e-4f);
        EXPECT_NEAR(std::max(y0, y1), bounds.GetMax().y, 1e-4f);
        EXPECT_NEAR(0.25f, bounds.GetCenter().z, 1e-4f);
    }
}

// The text is set to "AB" first, because a new text mesh already has an empty text and setting it
// again would be no change. Triangles are checked instead of vertices, since the four vertices
// that follow the characters may remain.
TEST_F(TextMeshTest, AnEmptyTextShowsNoQuads)
{
    TextMesh& textMesh = NewTextMesh(NewActiveObject());
    textMesh.SetText("AB");
    textMesh.SetText("");
    Mesh::TemporaryIndexContainer triangles;
    textMesh.GetMesh()->AppendTriangles(triangles, 0);
    EXPECT_TRUE(triangles.empty());
}

// The mesh renderer of the object gets the mesh whichever comes first, and an empty first material slot gets the
// font's material.
TEST_F(TextMeshTest, TheMeshRendererGetsTheMeshAndAnEmptySlotTheFontMaterial)
{
    Korva::Material* fontMaterial = NewMaterial();
    // A second material, distinct from the font's, shows whether an occupied slot was left alone
    // or overwritten.
    Korva::Material* own = NewMaterial();
    m_Font->SetMaterial(PPtr<Korva::Material>(fontMaterial));

    struct Case
    {
        const char* name;
        bool rendererFirst;
        int slots;
        bool occupied;
        int expectedSlots;
        bool expectFontMaterial;
    };
    // Only an empty first slot is filled. An occupied slot keeps its material, and a renderer
    // without slots is not given one; in that last row expectFontMaterial is not read.
    const Case cases[] = {
        {"renderer first, empty slot", true, 1, false, 1, true},
        {"renderer later, empty slot", false, 1, false, 1, true},
        {"renderer later, occupied slot", false, 2, true, 2, false},
        {"renderer first, no slot", true, 0, false, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Korva::GameObject& gameObject = NewActiveObject();
        MeshRenderer* renderer = nullptr;
        // The slots are prepared before the renderer joins the game object, because joining may
        // already link it to the text mesh, and the link must find the slots as the case describes
        // them.
        auto addRenderer = [&] {
            renderer = static_cast<MeshRenderer*>(
                Object::Produce(ClassID(MeshRenderer), 0, kMemBaseObject, kCreateObjectDefault));
            renderer->Reset();
            renderer->SetMaterialCount(c.slots);
            for (int i = 0; i < c.slots; ++i)
                renderer->SetMaterial(PPtr<Korva::Material>(c.occupied ? own : nullptr), i);
            gameObject.AddComponentInternal(renderer);
        };
        if (c.rendererFirst)
            addRenderer();
        TextMesh& textMesh = NewTextMesh(gameObject);
        textMesh.SetFont(PPtr<Font>(m_Font));
        textMesh.SetText("AB");
        // When the renderer comes last, the text mesh is already complete and is not touched
        // again, so adding the renderer has to make the link by itself.
        if (!c.rendererFirst)
            addRenderer();

        // The renderer must share the component's own mesh, not the cached layout, which lacks the
        // scale and the anchor shift.
        EXPECT_EQ(textMesh.GetMesh(), renderer->GetSharedMesh().Resolve());
        ASSERT_EQ(c.expectedSlots, renderer->GetMaterialCount());
        // Without slots there is no material 0 to ask for.
        if (c.slots > 0)
        {
            EXPECT_EQ(c.expectFontMaterial ? fontMaterial : own, renderer->GetMaterial(0).Resolve());
        }
    }
}

TEST_F(TextMeshTest, WithoutARendererOrWhenInactiveTheMeshIsStillMadeButLinkedToNothing)
{
    // No renderer: the mesh is regenerated all the same.
    TextMesh& alone = NewTextMesh(NewActiveObject());
    alone.SetText("AB");
    EXPECT_EQ(12u, alone.GetMesh()->GetVertexCount());

    // An inactive object: awaking links nothing, and neither does a renderer added later.
    Korva::GameObject& inactive = NewObject(false);
    MeshRenderer* renderer = AddTestComponent<MeshRenderer>(inactive);
    renderer->SetMaterial(PPtr<Korva::Material>(), 0);
    TextMesh& textMesh = NewTextMesh(inactive);
    // Even a direct request makes no link while the object is inactive: the renderer's shared mesh
    // stays null.
    textMesh.SetupMeshRenderer();
    EXPECT_EQ(nullptr, renderer->GetSharedMesh().Resolve());
    EXPECT_EQ(nullptr, renderer->GetMaterial(0).Resolve());
}

// Without the font it names and without a built-in font there is nothing to show: the mesh is emptied.
TEST_F(TextMeshTest, NoFontAtAllLeavesAnEmptyMesh)
{
    TextMesh& textMesh = NewTextMesh(NewActiveObject());
    textMesh.SetText("AB");
    ASSERT_EQ(12u, textMesh.GetMesh()->GetVertexCount());

    DestroySingleObject(m_Font);
    // Tells TearDown that the font is already gone.
    m_Font = nullptr;
    // Drops the layout made with the old font. Nothing below may add a new one, which the empty
    // cache at the end confirms.
    TextMeshGenerator::Flush();
    EXPECT_EQ(nullptr, textMesh.GetFont());
    textMesh.ApplyToMesh();
    EXPECT_EQ(0u, textMesh.GetMesh()->GetVertexCount());
    // A changed text takes the regenerating path as well, and without a font it must also end with
    // no vertices.
    textMesh.SetText("BA");
    EXPECT_EQ(0u, textMesh.GetMesh()->GetVertexCount());
    EXPECT_TRUE(TextMeshGenerator::GetCache().empty());
}

TEST_F(TextMeshTest, DefaultsOfANewAndOfAResetTextMesh)
{
    // Made directly, without Reset, so the first block sees the values the object is constructed
    // with. It belongs to no game object, so the test has to destroy it itself.
    TextMesh* textMesh =
        static_cast<TextMesh*>(Object::Produce(ClassID(TextMesh), 0, kMemBaseObject, kCreateObjectDefault));
    EXPECT_EQ("", textMesh->GetText());
    EXPECT_EQ(0.0f, textMesh->GetOffsetZ());
    EXPECT_EQ(1.0f, textMesh->GetCharacterSize());
    EXPECT_EQ(1.0f, textMesh->GetLineSpacing());
    EXPECT_EQ(kUpperLeft, textMesh->GetAnchor());
    EXPECT_EQ(kLeft, textMesh->GetAlignment());
    EXPECT_EQ(4.0f, textMesh->GetTabSize());
    EXPECT_EQ(0, textMesh->GetFontSize());
    EXPECT_EQ(0, textMesh->GetFontStyle());
    EXPECT_TRUE(textMesh->GetRichText());
    EXPECT_EQ(0, textMesh->GetFontPPtr().GetInstanceID());
    EXPECT_EQ(0xFFFFFFFFu, textMesh->GetColor().AsUInt32());
    // GetMeshIfCreated looks without creating. GetMesh would make the mesh and so could not show
    // that a new component has none.
    EXPECT_EQ(nullptr, textMesh->GetMeshIfCreated());

    // Each field is moved off its default first; otherwise a field that Reset leaves alone could
    // not be told from one that it restores.
    SetEveryField(*textMesh);
    textMesh->Reset();
    // Reset restores its six; the rest keep their values.
    EXPECT_EQ(0.0f, textMesh->GetOffsetZ());
    EXPECT_EQ(1.0f, textMesh->GetCharacterSize());
    EXPECT_EQ(1.0f, textMesh->GetLineSpacing());
    EXPECT_EQ(kUpperLeft, textMesh->GetAnchor());
    EXPECT_EQ(kLeft, textMesh->GetAlignment());
    EXPECT_EQ(4.0f, textMesh->GetTabSize());
    EXPECT_EQ("12", textMesh->GetText());
    EXPECT_EQ(14, textMesh->GetFontSize());
    EXPECT_EQ(2, textMesh->GetFontStyle());
    EXPECT_FALSE(textMesh->GetRichText());
    EXPECT_EQ(m_Font->GetInstanceID(), textMesh->GetFontPPtr().GetInstanceID());
    // The bytes 0x11, 0x22, 0x33, 0x44 for red, green, blue and alpha pack into this word, with
    // alpha on top.
    EXPECT_EQ(0x44332211u, textMesh->GetColor().AsUInt32());
    DestroySingleObject(textMesh);
}

TEST_F(TextMeshTest, StoredLayout)
{
    TextMesh* textMesh =
        static_cast<TextMesh*>(Object::Produce(ClassID(TextMesh), 0, kMemBaseObject, kCreateObjectDefault));
    TypeTree tree;
    // The proxy runs the component's own transfer code but records names, types, versions and
    // flags into the tree instead of writing data.
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, textMesh, (int)sizeof(TextMesh));
    textMesh->VirtualRedirectTransfer(proxy);
    EXPECT_STREQ("Base", tree.Root().Name());
    EXPECT_STREQ("TextMesh", tree.Root().Type());
    EXPECT_EQ(3, tree.Root().GetNode().m_Version);
    std::vector<std::string> fields;
    // Joins the names of the fields that carry the align flag; the check below then only searches
    // for one name in it.
    std::string aligned;
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next())
    {
        fields.push_back(std::string(field.Name()) + ":" + field.Type());
        if ((field.GetNode().m_MetaFlag & kAlignBytesFlag) != 0)
            aligned += field.Name();
    }
    // The order is part of the stored form, since a plain stream carries no names. Moving, adding
    // or retyping a field breaks reading of existing data unless the version and the reading code
    // follow. EveryFieldRoundTrips also counts on m_Color being last.
    const std::vector<std::string> expected = {
        "m_GameObject:PPtr<GameObject>", "m_Text:string",       "m_OffsetZ:float",    "m_CharacterSize:float",
        "m_LineSpacing:float",           "m_Anchor:SInt16",     "m_Alignment:SInt16", "m_TabSize:float",
        "m_FontSize:int",                "m_FontStyle:int",     "m_RichText:bool",    "m_Font:PPtr<Font>",
        "m_Color:ColorRGBA"};
    EXPECT_EQ(expected, fields);
    // A bool takes one byte, so the stream has to be aligned after it before the font pointer is
    // read or written.
    EXPECT_NE(std::string::npos, aligned.find("m_RichText"));

    // The colour node is searched by name, and the loop ends on a null iterator if it is absent,
    // which the assertion below catches.
    TypeTreeIterator color = tree.Root().Children();
    while (!color.IsNull() && std::string(color.Name()) != "m_Color")
        color = color.Next();
    ASSERT_FALSE(color.IsNull());
    // The colour has a version of its own, apart from the component's 3, and holds a single packed
    // word instead of four channels.
    EXPECT_EQ(2, color.GetNode().m_Version);
    ASSERT_FALSE(color.Children().IsNull());
    EXPECT_STREQ("rgba", color.Children().Name());
    EXPECT_STREQ("unsigned int", color.Children().Type());
    EXPECT_TRUE(color.Children().Next().IsNull());
    DestroySingleObject(textMesh);
}

// A text mesh with every field off its default: the stream and the safe reader give it back, and writing the copy
// gives the same bytes. The colour is one word with red in its lowest byte.
TEST_F(TextMeshTest, EveryFieldRoundTrips)
{
    Korva::GameObject& gameObject = NewActiveObject();
    TextMesh& written = NewTextMesh(gameObject);
    SetEveryField(written);
    const std::vector<uint8_t> bytes = WriteObject(written);
    // Keeps the indexing from the end below within the buffer.
    ASSERT_GE(bytes.size(), 4u);
    // The colour is the last field, so it fills the final four bytes. They are put together from
    // the lowest up: 0x11, 0x22, 0x33, 0x44 give 0x44332211 whatever the byte order of the host.
    const uint32_t rgba = (uint32_t)bytes[bytes.size() - 4] | ((uint32_t)bytes[bytes.size() - 3] << 8) |
                          ((uint32_t)bytes[bytes.size() - 2] << 16) | ((uint32_t)bytes[bytes.size() - 1] << 24);
    EXPECT_EQ(0x44332211u, rgba);

    // The safe reader needs a description of the stored data, so the tree is built from the same
    // object that produced the bytes.
    TypeTree tree;
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, &written, (int)sizeof(TextMesh));
    written.VirtualRedirectTransfer(proxy);

    for (bool safe : {false, true})
    {
        SCOPED_TRACE(safe ? "safe read" : "stream read");
        // Each pass reads into a fresh object that still has its defaults, so a value left over
        // from the other reader cannot hide a field that was not read.
        TextMesh* read =
            static_cast<TextMesh*>(Object::Produce(ClassID(TextMesh), 0, kMemBaseObject, kCreateObjectDefault));
        if (safe)
        {
            const SafeReadResult result =
                SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { read->VirtualRedirectTransfer(reader); });
            EXPECT_FALSE(result.outOfBounds);
        }
        else
        {
            EXPECT_TRUE(ReadObject(*read, bytes));
        }
        EXPECT_EQ("12", read->GetText());
        EXPECT_EQ(0.5f, read->GetOffsetZ());
        EXPECT_EQ(kLowerRight, read->GetAnchor());
        EXPECT_EQ(kCenter, read->GetAlignment());
        EXPECT_EQ(0x44332211u, read->GetColor().AsUInt32());
        // Comparing the bytes also covers the fields not checked one by one above, such as the tab
        // size, the font style and the rich text flag.
        EXPECT_EQ(bytes, WriteObject(*read));
        DestroySingleObject(read);
    }
}

TEST_F(TextMeshTest, PointerRemappingVisitsTheFont)
{
    // Notes each ID it is asked to map and returns it unchanged, so the component's pointers stay
    // as they were.
    struct Recorder : GenerateIDFunctor
    {
        std::vector<int> seen;
        int GenerateInstanceID(int oldInstanceID, TransferMetaFlags) override
        {
            seen.push_back(oldInstanceID);
            return oldInstanceID;
        }
    };
    Korva::GameObject& gameObject = NewActiveObject();
    TextMesh& textMesh = NewTextMesh(gameObject);
    textMesh.SetFont(PPtr<Font>(m_Font));
    Recorder recorder;
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, true);
    remap.SetGenerateIDFunctor(&recorder);
    textMesh.VirtualRedirectTransfer(remap);
    // The whole list is compared, so a pointer that is missed, visited twice or visited out of
    // order fails. The game object comes before the font, as in the stored layout.
    EXPECT_EQ((std::vector<int>{gameObject.GetInstanceID(), m_Font->GetInstanceID()}), recorder.seen);
}

TEST_F(TextMeshTest, TheOwnMeshGoesWithTheComponent)
{
    // With a null container the call only gives the number of meshes, which serves as the baseline
    // for the end of the test.
    const int meshesBefore = Object::FindObjectsOfType(ClassID(Mesh), (std::vector<Object*>*)nullptr, false);
    TextMesh* textMesh =
        static_cast<TextMesh*>(Object::Produce(ClassID(TextMesh), 0, kMemBaseObject, kCreateObjectDefault));
    textMesh->Reset();
    textMesh->SetFont(PPtr<Font>(m_Font));
    textMesh->SetText("AB");
    Mesh* mesh = textMesh->GetMesh();
    // The mesh is made once and then kept: a second call must return the same one, or the first
    // would be left without an owner.
    EXPECT_EQ(mesh, textMesh->GetMesh());
    EXPECT_EQ(61, mesh->GetHideFlags());
    EXPECT_EQ(12u, mesh->GetVertexCount());
    const int meshID = mesh->GetInstanceID();
    EXPECT_NE(0, meshID);
    // The cached layout has a mesh of its own. Dropping it here leaves the component's mesh as the
    // only one this test has added.
    TextMeshGenerator::Flush();

    // Called directly, so that the mesh can be seen to go while the component still exists.
    textMesh->MainThreadCleanup();
    EXPECT_EQ(nullptr, Object::IDToPointer(meshID));
    // The component must also forget the pointer, because it is itself destroyed next and must not
    // reach for the dead mesh.
    EXPECT_EQ(nullptr, textMesh->GetMeshIfCreated());
    DestroySingleObject(textMesh);
    // Back at the baseline: neither the component nor the cache has left a mesh behind.
    EXPECT_EQ(meshesBefore, Object::FindObjectsOfType(ClassID(Mesh), (std::vector<Object*>*)nullptr, false));
}
