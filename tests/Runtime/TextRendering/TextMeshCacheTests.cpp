// The text mesh cache: keys, reuse and collection over simulated frames, the generated mesh, offsets and carets.
#include <gtest/gtest.h>

#include <string>

#include "FontTestSupport.h"
#include "LogCapture.h"
#include "TextLayoutTestSupport.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"

using TextRenderingPrivate::Font;
using TextRenderingPrivate::TextMeshGenerator;

namespace
{
// Tests the cache in front of the layout: a request with known keys gets the existing entry,
// another one makes a new entry with its own mesh. Entries carry the frame of their last use, and
// the tests drive that through a TimeManager of their own, whose frame count they set by hand
// before collecting. The later tests read the generated mesh back and place the text and its
// carets in a rectangle. The cache is static and shared by the tests, so each one has to leave it
// empty.
const ColorRGBA32 kWhite(255, 255, 255, 255);

class TextMeshCacheTest : public ::testing::Test
{
protected:
    // The cache reads the frame count from the manager context, so the time manager is registered
    // before the first Get. Entries made without further steps carry frame 10.
    void SetUp() override
    {
        m_Font = MakeStaticLayoutFont();
        m_Time =
            static_cast<TimeManager*>(Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
        m_Time->SetFrameCount(10);
    }
    // The cache is emptied while the font and the time manager still exist. The context lets go of
    // the manager before it is destroyed, so no dangling pointer stays behind.
    void TearDown() override
    {
        TextMeshGenerator::Flush();
        SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
        DestroySingleObject(m_Time);
        DestroySingleObject(m_Font);
    }

    // The three plain numbers are the same in each call, so they never tell two entries apart.
    TextMeshGenerator* Get(const char* text, int anchor = kUpperLeft, int alignment = kLeft, bool pixelCorrect = false,
                           ColorRGBA32 color = kWhite, int fontSize = 0, int fontStyle = 0, bool richText = false)
    {
        return TextMeshGenerator::Get(UTF16String(text), m_Font, anchor, alignment, 0.0f, 4.0f, 1.0f, richText,
                                      pixelCorrect, color, fontSize, fontStyle);
    }
    // The frame is set first, as the age of an entry is judged at the moment of collection.
    void Collect(int frame)
    {
        m_Time->SetFrameCount(frame);
        TextMeshGenerator::GarbageCollect();
    }
    // A copy in cache order, so that one comparison checks both which entries are left and their
    // order.
    static std::vector<TextMeshGenerator*> Cache()
    {
        return std::vector<TextMeshGenerator*>(TextMeshGenerator::GetCache().begin(),
                                               TextMeshGenerator::GetCache().end());
    }

    Font* m_Font = nullptr;
    TimeManager* m_Time = nullptr;
};

int CountLines(const LogCapture& log, const char* text)
{
    int count = 0;
    for (const LogCapture::Line& line : log.Lines())
        count += line.text.find(text) != std::string::npos;
    return count;
}
}

// Six requests that each change one key, after the first entry, make the count of 7 below.
TEST_F(TextMeshCacheTest, KeysDecideReuse)
{
    TextMeshGenerator* entry = Get("AB");
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(entry, Get("AB"));
    EXPECT_EQ(1u, Cache().size());

    // Any key that differs, down to the colour's alpha, makes a new entry.
    EXPECT_NE(entry, Get("AB", kUpperLeft, kLeft, false, ColorRGBA32(255, 255, 255, 254)));
    EXPECT_NE(entry, Get("AB", kUpperLeft, kLeft, true));
    EXPECT_NE(entry, Get("AB", kUpperLeft, kRight));
    EXPECT_NE(entry, Get("AB", kLowerLeft));
    EXPECT_NE(entry, Get("ABC"));
    EXPECT_NE(entry, Get("AB", kUpperLeft, kLeft, false, kWhite, 0, 0, true));
    EXPECT_EQ(7u, Cache().size());

    // Anchor 9 matches any anchor and alignment.
    EXPECT_EQ(entry, Get("AB", kDontCareAnchor, kCenter));
    // Nothing with "CC" is cached yet, so a new entry is made: the anchor falls back to 0, while
    // the alignment is kept as given.
    TextMeshGenerator* fresh = Get("CC", kDontCareAnchor, kCenter);
    EXPECT_EQ(0, fresh->GetAnchor());
    EXPECT_EQ(kCenter, fresh->GetAlignment());

    // Automatic alignment follows the anchor's column.
    TextMeshGenerator* right = Get("AB", kMiddleRight, kAuto);
    EXPECT_EQ(kRight, right->GetAlignment());
    // Right alignment puts the 18 wide line to the left of x = 0.
    EXPECT_EQ(Rectf(-18.0f, 0.0f, 18.0f, 12.0f), right->GetBounds());
    // Automatic alignment is resolved before the keys are compared, so asking for kRight outright
    // finds the same entry.
    EXPECT_EQ(right, Get("AB", kMiddleRight, kRight));
    EXPECT_EQ(kCenter, Get("AB", kLowerCenter, kAuto)->GetAlignment());
}

// The warning belongs to making an entry, not to asking for one: later hits with overrides stay
// silent, and the new text "CC" warns again.
TEST_F(TextMeshCacheTest, OverridesOnStaticFontsWarnOncePerEntry)
{
    LogCapture log;
    const char* warning = "Font size and style overrides are only supported for dynamic fonts.";
    TextMeshGenerator* entry = Get("AB", kUpperLeft, kLeft, false, kWhite, 20, 0);
    EXPECT_EQ(1, CountLines(log, warning));
    // The overrides are dropped, so these are hits on the plain key.
    EXPECT_EQ(entry, Get("AB", kUpperLeft, kLeft, false, kWhite, 20, 0));
    EXPECT_EQ(entry, Get("AB", kUpperLeft, kLeft, false, kWhite, 0, 1));
    EXPECT_EQ(entry, Get("AB"));
    EXPECT_EQ(1, CountLines(log, warning));
    // The size of 20 had no effect: "AB" still measures 8 + 10 by 12.
    EXPECT_EQ(Rectf(0.0f, 0.0f, 18.0f, 12.0f), entry->GetBounds());
    Get("CC", kUpperLeft, kLeft, false, kWhite, 0, 2);
    EXPECT_EQ(2, CountLines(log, warning));
}

// The four entries are made in frame 10, and "B" and "D" are asked for again in frame 12. A hit
// renews the last used frame.
TEST_F(TextMeshCacheTest, UnusedEntriesGoAfterFiveFrames)
{
    TextMeshGenerator* e1 = Get("A");
    TextMeshGenerator* e2 = Get("B");
    TextMeshGenerator* e3 = Get("C");
    TextMeshGenerator* e4 = Get("D");
    m_Time->SetFrameCount(12);
    EXPECT_EQ(e2, Get("B"));
    EXPECT_EQ(e4, Get("D"));
    EXPECT_EQ(12, e2->GetLastUsedFrame());

    struct Step
    {
        int frame;
        std::vector<TextMeshGenerator*> left;
    };
    // The steps run in order on one cache. "A" and "C" have age 15 - 10 = 5 in the first and 6 in
    // the second; "B" and "D" reach 17 - 12 = 5 in the third and 6 in the last.
    const Step steps[] = {
        {15, {e1, e2, e3, e4}}, // five frames without use: kept
        {16, {e2, e4}},         // six: gone, the rest in order
        {17, {e2, e4}},
        {18, {}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.frame);
        Collect(step.frame);
        EXPECT_EQ(step.left, Cache());
    }
}

TEST_F(TextMeshCacheTest, FlushDestroysEntriesAndMeshes)
{
    // IDs are kept, since the mesh pointers would dangle after the flush. An ID that resolves to
    // null shows that its mesh is gone.
    std::vector<int> meshes;
    for (const char* text : {"A", "B", "AB"})
        meshes.push_back(Get(text)->GetMesh()->GetInstanceID());
    TextMeshGenerator::Flush();
    EXPECT_TRUE(Cache().empty());
    for (int id : meshes)
        EXPECT_EQ(nullptr, Object::IDToPointer(id));

    // Rebuilt glyph textures flush the cache.
    Get("A");
    TextRenderingPrivate::ApplyToMeshes();
    EXPECT_TRUE(Cache().empty());
}

TEST_F(TextMeshCacheTest, GeneratedMeshHoldsTheLayout)
{
    // The same "AB" as in the layout tests, so the mesh should hold the same numbers. A vertex
    // index is 4 x character + corner: vertex 6 is the bottom-right corner of 'B'.
    TextMeshGenerator* entry = Get("AB", kUpperLeft, kLeft, false, ColorRGBA32(9, 8, 7, 6));
    Mesh* mesh = entry->GetMesh();
    ASSERT_NE(nullptr, mesh);
    EXPECT_EQ(61, mesh->GetHideFlags());
    EXPECT_EQ(13u, mesh->GetAvailableChannels());
    ASSERT_EQ(12u, mesh->GetVertexCount());
    ASSERT_EQ(1u, mesh->GetSubMeshCount());

    std::vector<Vector3f> positions(12);
    mesh->ExtractVertexArray(positions.data());
    EXPECT_EQ(1.0f, positions[0].x);
    EXPECT_EQ(2.0f, positions[0].y);
    EXPECT_EQ(13.0f, positions[6].x); // 'B' bottom-right
    EXPECT_EQ(10.0f, positions[6].y);
    // The last vertex belongs to the closing line break, which lies at the final pen position.
    EXPECT_EQ(16.0f, positions[11].x);
    std::vector<ColorRGBA32> colors(12);
    mesh->ExtractColorArray(colors.data());
    EXPECT_EQ(ColorRGBA32(9, 8, 7, 6).AsUInt32(), colors[5].AsUInt32());
    std::vector<Vector2f> uvs(12);
    mesh->ExtractUvArray(0, &uvs[0].x, 2);
    EXPECT_EQ(0.25f, uvs[1].x); // 'A' top-right
    EXPECT_EQ(0.5f, uvs[1].y);
    EXPECT_EQ(0.5f, uvs[4].x); // 'B' flipped top-left
    EXPECT_EQ(0.0f, uvs[4].y);

    Mesh::TemporaryIndexContainer triangles;
    EXPECT_TRUE(mesh->AppendTriangles(triangles, 0));
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 0, 2, 3, 0, 5, 6, 4, 6, 7, 4}),
              std::vector<uint32_t>(triangles.begin(), triangles.end()));
    // The box comes from the layout bounds of 18 x 12, so centre and extent are both (9, 6). The
    // quads alone reach only from x 1 to 16.
    EXPECT_FLOAT_EQ(9.0f, mesh->GetLocalAABB().GetCenter().x);
    EXPECT_FLOAT_EQ(6.0f, mesh->GetLocalAABB().GetCenter().y);
    EXPECT_FLOAT_EQ(9.0f, mesh->GetLocalAABB().GetExtent().x);
    EXPECT_FLOAT_EQ(6.0f, mesh->GetLocalAABB().GetExtent().y);

    ASSERT_EQ(3u, entry->GetCursorPositions().size());
    EXPECT_EQ(8.0f, entry->GetCursorPositions()[1].x);

    // One sub-mesh per material; only lists with indices are set.
    TextMeshGenerator* tagged = Get("C<material=2>A</material>", kUpperLeft, kLeft, false, kWhite, 0, 0, true);
    Mesh* materials = tagged->GetMesh();
    // The sub-mesh index is the material number, so the unused material 1 keeps an empty sub-mesh
    // between the two others.
    ASSERT_EQ(3u, materials->GetSubMeshCount());
    EXPECT_EQ(6u, materials->GetSubMesh(0).indexCount);
    EXPECT_EQ(0u, materials->GetSubMesh(1).indexCount);
    EXPECT_EQ(6u, materials->GetSubMesh(2).indexCount);
}

// Every generated mesh has dynamic buffers; its buffer label follows the device flag at the time it is generated.
TEST_F(TextMeshCacheTest, GeneratedMeshBufferFlags)
{
    // The flag is global. It is put back before the first ASSERT, so a failure cannot leave it
    // changed for other tests.
    const bool saved = gGraphicsCaps.textMeshBufferFlag;
    gGraphicsCaps.textMeshBufferFlag = false;
    Mesh* plain = Get("A")->GetMesh();
    gGraphicsCaps.textMeshBufferFlag = true;
    // A different text is needed here: "A" would come from the cache with the mesh made under the
    // old flag.
    Mesh* labelled = Get("B")->GetMesh();
    gGraphicsCaps.textMeshBufferFlag = saved;

    ASSERT_NE(nullptr, plain);
    ASSERT_NE(nullptr, labelled);
    EXPECT_EQ(1, plain->GetBufferMode());
    EXPECT_EQ(1, labelled->GetBufferMode());
    EXPECT_EQ(0, plain->GetBufferLabel());
    EXPECT_EQ(1, labelled->GetBufferLabel());
}

// The offset is the anchor's point in the rectangle, less the share of the text height above it.
// The middle row is 20 + (51 - 12) / 2 = 39.5, the lower one 20 + 51 - 12 = 59. The text width
// plays no part in x: the centre is -111 + 101 / 2 = -60.5, which rounds up to -60. An unknown
// anchor gives no offset.
TEST_F(TextMeshCacheTest, TextOffsetByAnchor)
{
    struct Case
    {
        int anchor;
        Vector2f offset;
        Vector2f pixelOffset;
    };
    // rect (-111, 20, 101, 51), text height 12; pixel-correct values round by floor(v + 0.5).
    const Case cases[] = {
        {kUpperLeft, {-111.0f, 20.0f}, {-111.0f, 20.0f}},
        {kUpperCenter, {-60.5f, 20.0f}, {-60.0f, 20.0f}},
        {kUpperRight, {-10.0f, 20.0f}, {-10.0f, 20.0f}},
        {kMiddleLeft, {-111.0f, 39.5f}, {-111.0f, 40.0f}},
        {kMiddleCenter, {-60.5f, 39.5f}, {-60.0f, 40.0f}},
        {kMiddleRight, {-10.0f, 39.5f}, {-10.0f, 40.0f}},
        {kLowerLeft, {-111.0f, 59.0f}, {-111.0f, 59.0f}},
        {kLowerCenter, {-60.5f, 59.0f}, {-60.0f, 59.0f}},
        {kLowerRight, {-10.0f, 59.0f}, {-10.0f, 59.0f}},
        {10, {0.0f, 0.0f}, {0.0f, 0.0f}},
    };
    const Rectf rect(-111.0f, 20.0f, 101.0f, 51.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.anchor);
        const Vector2f plain = Get("AB", c.anchor, kLeft, false)->GetTextOffset(rect);
        EXPECT_EQ(c.offset.x, plain.x);
        EXPECT_EQ(c.offset.y, plain.y);
        const Vector2f pixel = Get("AB", c.anchor, kLeft, true)->GetTextOffset(rect);
        EXPECT_EQ(c.pixelOffset.x, pixel.x);
        EXPECT_EQ(c.pixelOffset.y, pixel.y);
    }
}

// The caret position adds the text offset to the layout's caret, and the index lookup takes it off
// again.
TEST_F(TextMeshCacheTest, CursorPositionsAndIndices)
{
    const Rectf rect(100.0f, 200.0f, 0.0f, 0.0f);
    TextMeshGenerator* entry = Get("AB");
    struct PositionCase
    {
        int index;
        float x;
    };
    // Indices outside the text are clamped: -1 gives the first caret and 5 the last one, at 100 +
    // 16.
    for (const PositionCase& c : {PositionCase{-1, 100.0f}, PositionCase{1, 108.0f}, PositionCase{2, 116.0f},
                                  PositionCase{5, 116.0f}})
    {
        SCOPED_TRACE(c.index);
        const Vector2f position = entry->GetCursorPosition(rect, c.index);
        EXPECT_EQ(c.x, position.x);
        EXPECT_EQ(200.0f, position.y);
    }

    // Carets of "AC\nCA": (0,0) (8,0) (14,0) / (0,12) (6,12) (14,12); lines are 12 tall.
    TextMeshGenerator* lines = Get("AC\nCA");
    struct IndexCase
    {
        const char* name;
        Vector2f point;
        int index;
    };
    // The line is found by y first, then the nearest caret within that line by x. A point at y 12
    // already belongs to the second line, where x 9 is 3 away from caret 4 and 5 away from caret
    // 5. Above and below the text x no longer counts: the results are the very first and the very
    // last caret, although carets 1 and 4 would be nearer to x 9.
    const IndexCase cases[] = {
        {"far right of the first line", {1000.0f, 5.0f}, 2},
        {"far left of the second line", {-1000.0f, 17.0f}, 3},
        {"between two carets, nearer the second", {9.0f, 5.0f}, 1},
        {"between two carets, nearer the first", {3.0f, 5.0f}, 0},
        {"on the boundary between lines", {9.0f, 12.0f}, 4},
        {"below the text", {9.0f, 100.0f}, 5},
        {"above the text", {9.0f, -50.0f}, 0},
    };
    for (const IndexCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.index, lines->GetCursorIndexAtPosition(Rectf(), c.point));
        // Moving the rectangle and the point together must not change the answer.
        EXPECT_EQ(c.index, lines->GetCursorIndexAtPosition(rect, Vector2f(c.point.x + 100.0f, c.point.y + 200.0f)));
    }
    // An empty text has a single caret, so each point leads to it.
    EXPECT_EQ(0, Get("")->GetCursorIndexAtPosition(Rectf(), Vector2f(50.0f, 50.0f)));
}

// The string passed in has 16383 characters but the layout keeps 16382. Queries must go by the
// laid out carets, as the source length would lead past their end.
TEST_F(TextMeshCacheTest, CursorQueriesStopAtTheLayoutCut)
{
    LogCapture log;
    const std::string text(16383, 'A');
    TextMeshGenerator* entry = Get(text.c_str());
    EXPECT_TRUE(log.HasError("String too long for TextMeshGenerator. Cutting off characters."));
    EXPECT_EQ(4u * 16382u + 4u, entry->GetMesh()->GetVertexCount());
    // Index 16383 is clamped to the last caret, number 16382. The next line shows that an index
    // below the cut is taken as it is.
    EXPECT_EQ(8.0f * 16382.0f, entry->GetCursorPosition(Rectf(), 16383).x);
    EXPECT_EQ(8.0f * 16381.0f, entry->GetCursorPosition(Rectf(), 16381).x);
}
