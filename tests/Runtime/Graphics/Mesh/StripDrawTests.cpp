// Strips, lists and welded vertices drawn on Mesa's OpenGL ES device: a grid and a cube stripped into one strip
// draw the same picture as their triangle lists, and a cube welded to eight vertices draws the same picture in one
// flat colour. The frames are kept as PNG files in the test's output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Mesh/MeshUtility.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Tools/DataBuilder/GLESDrawSupport.h"

#include "EngineClassesTestSupport.h"

namespace
{
// Side in pixels of the square frame. The device, the viewport, the readback image and the pixel
// loops below all use it, so they stay in step when it changes.
const int kSize = 128;
// The 0.1 becomes 0.1 * 255 = 25.5, which is stored as 26 in an 8-bit channel. Covered and
// Difference compare against that 26, so a new clear colour has to be changed there as well.
const float kClearColor[4] = {0.1f, 0.1f, 0.1f, 1.0f};

// Vertex colours through a program of our own; back faces culled, so a triangle drawn with the wrong winding
// leaves a hole.
std::string ColorShader()
{
    // The vertex colour goes through unchanged, so the bytes read back can be compared with the
    // colours in the vertices. The text is later pasted between double quotes, so it must not
    // contain a double quote itself.
    const char* es3 = "!!GLES3#ifdef VERTEX\n"
                      "#version 300 es\n"
                      "uniform highp mat4 glstate_matrix_mvp;\n"
                      "in highp vec4 _glesVertex;\n"
                      "in lowp vec4 _glesColor;\n"
                      "out lowp vec4 color;\n"
                      "void main() { color = _glesColor; gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
                      "#endif\n"
                      "#ifdef FRAGMENT\n"
                      "#version 300 es\n"
                      "in lowp vec4 color;\n"
                      "out lowp vec4 fragColor;\n"
                      "void main() { fragColor = color; }\n"
                      "#endif\n";
    const char* es2 = "!!GLES#ifdef VERTEX\n"
                      "uniform highp mat4 glstate_matrix_mvp;\n"
                      "attribute highp vec4 _glesVertex;\n"
                      "attribute lowp vec4 _glesColor;\n"
                      "varying lowp vec4 color;\n"
                      "void main() { color = _glesColor; gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
                      "#endif\n"
                      "#ifdef FRAGMENT\n"
                      "varying lowp vec4 color;\n"
                      "void main() { gl_FragColor = color; }\n"
                      "#endif\n";
    // Both GLES variants sit in the one "vp" program, each holding its vertex and fragment stages
    // behind #ifdef.
    return std::string("Shader \"Test/StripColors\" {\n"
                       "SubShader { Pass {\n"
                       "    Cull Back ZTest LEqual ZWrite On\n"
                       "    Program \"vp\" {\n"
                       "        SubProgram \"gles3 \" { \"") +
           es3 + "\" }\n        SubProgram \"gles \" { \"" + es2 +
           "\" }\n"
           "    }\n"
           "} }\n"
           "}\n";
}
// Needs positions only. With one constant colour there is nothing to interpolate, so two pictures
// of the same shape can be compared byte for byte.
const char kFlatShader[] = "Shader \"Test/Flat\" { SubShader { Pass { Cull Back Color (1, 0.5, 0, 1) } } }";

// Uploaded as raw memory: Draw takes sizeof(Vertex) as the stride and offsetof(Vertex, r) as the
// colour offset. Position must stay first and r, g, b, a must stay adjacent and in this order.
struct Vertex
{
    Vector3f position;
    float r, g, b, a;
};

// The triangles are a plain list, three indices each into vertices, with the winding carried by
// the order of the three.
struct Geometry
{
    std::vector<Vertex> vertices;
    std::vector<uint32_t> triangles;
};

// A 16 x 16 grid of quads over most of the frame facing the viewer, each quad split along a random diagonal,
// coloured by position with a checker in blue.
Geometry Grid()
{
    // 16 quads a side give 17 * 17 = 289 vertices and 16 * 16 * 2 = 512 triangles, or 1536
    // indices.
    const int quads = 16;
    Geometry grid;
    // Vertices are stored row by row, so vertex (i, j) has index j * 17 + i, which the index
    // arithmetic below relies on. Blue never drops below 0.25, so no grid pixel can be mistaken
    // for the clear colour.
    for (int j = 0; j <= quads; ++j)
        for (int i = 0; i <= quads; ++i)
            grid.vertices.push_back({Vector3f(-0.9f + 1.8f * i / quads, -0.9f + 1.8f * j / quads, 0.0f),
                                     (float)i / quads, (float)j / quads, ((i + j) & 1) != 0 ? 1.0f : 0.25f, 1.0f});
    // The fixed seed picks the same diagonals on each run, so a failure can be repeated.
    std::mt19937 random(5);
    for (int j = 0; j < quads; ++j)
        for (int i = 0; i < quads; ++i)
        {
            // The corners are a, b to its right, c above a and d above b. For i = 2, j = 1 they
            // are 19, 20, 36 and 37.
            const uint32_t a = j * (quads + 1) + i, b = a + 1, c = a + quads + 1, d = c + 1;
            // The first split runs along a-d, the second along b-c. All four triangles go
            // clockwise with x to the right and y up; reversing one would get it culled.
            if (random() & 1)
                grid.triangles.insert(grid.triangles.end(), {a, c, d, a, d, b});
            else
                grid.triangles.insert(grid.triangles.end(), {a, c, b, b, c, d});
        }
    return grid;
}

// Opposite faces are neighbours in this table, and kFaceColors is indexed in the same order.
const Vector3f kFaceNormals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
// Six different colours made only of 0 and 1, so each face can be recognised in the frame by its
// pixels and none resembles the clear colour.
const float kFaceColors[6][3] = {{1, 0, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {0, 0, 1}, {1, 1, 0}};

// A unit cube of 24 vertices, four a face in the face's colour, faces wound the way the device draws as front
// faces.
Geometry Cube()
{
    Geometry cube;
    for (int f = 0; f < 6; ++f)
    {
        // For f = 0, n is (1, 0, 0), u is (0, 1, 0) and v comes out as (0, 0, 1), so the first
        // corner is (0.5, -0.5, -0.5).
        const Vector3f n = kFaceNormals[f];
        // u x v = n: the quad runs counter-clockwise about its outward normal.
        const Vector3f u = std::fabs(n.y) > 0.5f ? Vector3f(0, 0, n.y) : Vector3f(0, 1, 0);
        // Cross(u, n) negated is n x u, which makes u x v equal to n. The y faces take their u
        // along z because a u parallel to n would give a zero v.
        const Vector3f v = Cross(u, n) * -1.0f;
        const Vector3f c = n * 0.5f;
        // Each coordinate comes out as exactly 0.5 or -0.5, so the three faces meeting at a corner
        // hold equal positions. The weld test counts on that to reach eight vertices.
        const Vector3f corners[4] = {c - u * 0.5f - v * 0.5f, c + u * 0.5f - v * 0.5f, c + u * 0.5f + v * 0.5f,
                                     c - u * 0.5f + v * 0.5f};
        // Taken before the four corners are added, so it is the index of this face's first one: 8
        // for f = 2, giving triangles 8 9 10 and 8 10 11.
        const uint32_t base = (uint32_t)cube.vertices.size();
        for (const Vector3f& corner : corners)
            cube.vertices.push_back({corner, kFaceColors[f][0], kFaceColors[f][1], kFaceColors[f][2], 1.0f});
        cube.triangles.insert(cube.triangles.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return cube;
}

// With identity view and projection this goes straight to clip space. The scaled half diagonal is
// 0.5 * 1.1 * sqrt(3), about 0.95, so the cube stays inside the -1 to 1 volume however it is
// turned.
Matrix4x4f CubeWorld()
{
    Matrix4x4f world;
    world.SetTRS(Vector3f(0, 0, 0), EulerToQuaternion(Vector3f(0.5f, 0.7f, 0.0f)), Vector3f(1.1f, 1.1f, 1.1f));
    return world;
}

typedef std::array<uint32_t, 3> Triangle;

// Brings a triangle list into a form that compares equal whatever the order of the triangles or
// the starting corner of each. Repeated triangles are kept, so a missing or doubled one still
// shows.
std::vector<Triangle> Canonical(const std::vector<uint32_t>& list)
{
    std::vector<Triangle> out;
    for (size_t i = 0; i + 2 < list.size(); i += 3)
    {
        Triangle t = {list[i], list[i + 1], list[i + 2]};
        // Rotating keeps the cyclic order and so the winding: 5 2 9 and 9 5 2 both become 2 9 5,
        // while the reversed 5 9 2 becomes 2 5 9. Sorting the three indices instead would hide a
        // flipped triangle.
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class StripDraw : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InitializeEngineClassesOnce();
        // The result is ignored because the folder may already exist. If it can't be made, the PNG
        // check in Draw fails instead.
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    }

    void SetUp() override
    {
        m_Device = drawtest::StartDevice(kSize, kSize, m_SavedCaps);
        // A fatal failure here makes gtest skip the test body but still run TearDown, which is why
        // the shader pointers start as null and are tested there.
        ASSERT_NE(m_Device, nullptr);
        // View and projection stay identity for the whole test, so the world matrix given to Draw
        // alone maps positions to clip space.
        m_Device->SetViewMatrix(Matrix4x4f::identity);
        m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        m_ColorShader = MakeShader(ColorShader().c_str());
        m_FlatShader = MakeShader(kFlatShader);
    }

    void TearDown() override
    {
        // The shaders are destroyed while the device they were made under is still running;
        // stopping the device comes last and takes back the caps that StartDevice was given.
        for (Shader* shader : {m_ColorShader, m_FlatShader})
            if (shader != nullptr)
                DestroySingleObject(shader);
        Shader::UnloadDefaultViresholdShader();
        drawtest::StopDevice(m_Device, m_SavedCaps);
    }

    // Uses EXPECT because gtest's ASSERT macros only work in functions returning void. A shader
    // whose script fails to load is still returned, with the test marked as failed, and TearDown
    // destroys it.
    static Shader* MakeShader(const char* text)
    {
        Shader* shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        EXPECT_NE(shader, nullptr);
        if (shader != nullptr)
        {
            EXPECT_TRUE(shader->SetScript(KorvaStr(text)));
        }
        return shader;
    }

    // Clears, draws the indices as a list or a strip with the shader (vertex colours when the vertices carry
    // them), reads the frame back and keeps it as name.png.
    void Draw(const char* name, Shader& shader, const void* vertices, size_t vertexCount, bool withColor,
              const std::vector<uint32_t>& indices, GfxPrimitiveType topology, const Matrix4x4f& world, Image& image)
    {
        // The stride has to match what the caller passed: whole Vertex records with colour,
        // tightly packed Vector3f without.
        const uint32_t stride = withColor ? sizeof(Vertex) : sizeof(Vector3f);
        VertexBuffer* vertexBuffer = m_Device->CreateVertexBuffer();
        m_Device->UpdateVertexBuffer(vertexBuffer, kGfxBufferModeImmutable, kGfxBufferLabelDefault,
                                     vertexCount * stride, vertices, 0);
        // Indices are narrowed to 16 bits without a check, so a mesh drawn here must stay within
        // 65536 vertices. The grid, the largest, has 289.
        std::vector<uint16_t> indices16(indices.begin(), indices.end());
        IndexBuffer* indexBuffer = m_Device->CreateIndexBuffer();
        m_Device->UpdateIndexBuffer(indexBuffer, kGfxBufferModeImmutable, kGfxBufferLabelDefault,
                                    indices16.size() * sizeof(uint16_t), indices16.data(), 0);

        m_Device->BeginFrame();
        m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
        m_Device->SetWorldMatrix(world);
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, kClearColor, 1.0f, 0);
        const ChannelAssigns* channels = shader.SetPass(0, 0, 0, nullptr, *Vireshold::g_SharedPassContext);
        EXPECT_NE(channels, nullptr);
        // Without channels nothing is drawn, but the frame is still ended and the buffers are
        // still deleted, since the checks here do not return early.
        if (channels != nullptr)
        {
            VertexChannelsInfo layout;
            layout[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
            if (withColor)
                layout[kShaderChannelColor] = {0, (uint8_t)offsetof(Vertex, r), kChannelFormatFloat, 4};
            const VertexStreamSource stream = {vertexBuffer, stride};
            DrawBuffersRange range;
            range.topology = topology;
            range.indexCount = (uint32_t)indices16.size();
            range.vertexCount = (uint32_t)vertexCount;
            m_Device->DrawBuffers(indexBuffer, &stream, 1, &range, 1, m_Device->GetVertexDeclaration(layout),
                                  *channels);
        }
        m_Device->EndFrame();
        // Four bytes a pixel, which the x * 4 steps in the comparison helpers rely on.
        image.SetImage(kSize, kSize, kTexFormatRGBA32, false);
        EXPECT_TRUE(m_Device->ReadbackImage(image, 0, 0, kSize, kSize, 0, 0));
        m_Device->DeleteVertexBuffer(vertexBuffer);
        m_Device->DeleteIndexBuffer(indexBuffer);
        // The name is the whole file name, so two calls sharing one would overwrite each other's
        // picture.
        const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/" + name + ".png";
        EXPECT_TRUE(ConvertImageToPNGFile(image, KorvaStr(path.c_str())));
    }

    // Pixels not of the clear colour.
    static int Covered(const Image& image)
    {
        int covered = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const uint8_t* p = image.GetImageData() + y * image.GetRowBytes() + x * 4;
                covered += !(p[0] == 26 && p[1] == 26 && p[2] == 26);
            }
        return covered;
    }

    // Largest difference of any channel; -1 when one picture covers a pixel the other leaves clear.
    static int Difference(const Image& a, const Image& b)
    {
        // The clear test looks at red, green and blue only, while the difference also takes in
        // alpha.
        int largest = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const uint8_t* p = a.GetImageData() + y * a.GetRowBytes() + x * 4;
                const uint8_t* q = b.GetImageData() + y * b.GetRowBytes() + x * 4;
                const bool clearP = p[0] == 26 && p[1] == 26 && p[2] == 26;
                const bool clearQ = q[0] == 26 && q[1] == 26 && q[2] == 26;
                if (clearP != clearQ)
                    return -1;
                for (int k = 0; k < 4; ++k)
                    largest = std::max(largest, std::abs((int)p[k] - (int)q[k]));
            }
        return largest;
    }

    static bool Same(const Image& a, const Image& b)
    {
        // Compares row by row over the 128 * 4 = 512 bytes of pixels, so padding at the end of a
        // row would not matter.
        for (int y = 0; y < kSize; ++y)
            if (std::memcmp(a.GetImageData() + y * a.GetRowBytes(), b.GetImageData() + y * b.GetRowBytes(),
                            (size_t)kSize * 4) != 0)
                return false;
        return true;
    }

    // Stripify into one strip that gives back every triangle once with its winding, plus degenerate ones only.
    static std::vector<uint32_t> OneStrip(const std::vector<uint32_t>& list)
    {
        dynamic_array<uint32_t> strip;
        EXPECT_TRUE(Stripify(list.data(), (int)list.size(), strip));
        // The count sizes the buffer that Destripify fills, so it is checked against the list
        // first. A failed check marks the test but the strip is still returned and drawn.
        const int triangles = CountTrianglesInStrip(strip.data(), (int)strip.size());
        EXPECT_EQ(triangles * 3, (int)list.size());
        std::vector<uint32_t> back((size_t)triangles * 3);
        Destripify(strip.data(), (int)strip.size(), back.data(), (int)back.size());
        // Every second triangle of a strip is read with its winding turned: 0 1 2 3 stands for 0 1
        // 2 and 2 1 3. Canonical keeps winding, so a mistake in that alternation fails here before
        // any drawing.
        EXPECT_EQ(Canonical(back), Canonical(list));
        return std::vector<uint32_t>(strip.begin(), strip.end());
    }

    GraphicsCaps m_SavedCaps;
    GfxDeviceGLES* m_Device = nullptr;
    Shader* m_ColorShader = nullptr;
    Shader* m_FlatShader = nullptr;
};

TEST_F(StripDraw, GridStripDrawsTheListsPicture)
{
    ASSERT_NE(m_ColorShader, nullptr);
    ASSERT_NE(m_FlatShader, nullptr);
    const Geometry grid = Grid();
    const std::vector<uint32_t> strip = OneStrip(grid.triangles);
    // The flat shader is drawn without colours, so Draw expects bare positions rather than Vertex
    // records. The order is unchanged and the same indices fit both.
    std::vector<Vector3f> positions;
    for (const Vertex& v : grid.vertices)
        positions.push_back(v.position);

    // In one colour the pictures are identical.
    Image list, stripped;
    Draw("grid_flat_list", *m_FlatShader, positions.data(), positions.size(), false, grid.triangles,
         kPrimitiveTriangles, Matrix4x4f::identity, list);
    Draw("grid_flat_strip", *m_FlatShader, positions.data(), positions.size(), false, strip, kPrimitiveTriangleStrip,
         Matrix4x4f::identity, stripped);
    // The grid covers the middle 90% of the frame.
    EXPECT_GT(Covered(list), kSize * kSize * 3 / 4);
    EXPECT_TRUE(Same(list, stripped));

    // In vertex colours they cover the same pixels; the rasteriser's rounding of the interpolated colours depends
    // on the order a triangle's vertices come in, by at most one step.
    Image colorList, colorStrip;
    Draw("grid_list", *m_ColorShader, grid.vertices.data(), grid.vertices.size(), true, grid.triangles,
         kPrimitiveTriangles, Matrix4x4f::identity, colorList);
    Draw("grid_strip", *m_ColorShader, grid.vertices.data(), grid.vertices.size(), true, strip,
         kPrimitiveTriangleStrip, Matrix4x4f::identity, colorStrip);
    EXPECT_EQ(Covered(colorList), Covered(list));
    const int difference = Difference(colorList, colorStrip);
    // Checked separately because the -1 that reports differing coverage would pass the upper limit
    // below.
    EXPECT_GE(difference, 0) << "coverage differs";
    EXPECT_LE(difference, 1);

    // Culling is on: the list wound the other way draws nothing, so a strip triangle of the wrong winding would
    // leave a hole.
    std::vector<uint32_t> flipped = grid.triangles;
    // Swapping two corners of a triangle reverses its winding and leaves its shape alone.
    for (size_t i = 0; i < flipped.size(); i += 3)
        std::swap(flipped[i + 1], flipped[i + 2]);
    Image reversed;
    Draw("grid_flat_list_reversed", *m_FlatShader, positions.data(), positions.size(), false, flipped,
         kPrimitiveTriangles, Matrix4x4f::identity, reversed);
    EXPECT_EQ(Covered(reversed), 0);
}

TEST_F(StripDraw, CubeStripDrawsTheListsPicture)
{
    ASSERT_NE(m_ColorShader, nullptr);
    const Geometry cube = Cube();
    ASSERT_EQ(cube.vertices.size(), 24u);
    // Faces share no vertex index, while neighbouring triangles in a strip share two, so a single
    // strip can pass from face to face only through degenerate triangles.
    const std::vector<uint32_t> strip = OneStrip(cube.triangles);

    Image list, stripped;
    Draw("cube_list", *m_ColorShader, cube.vertices.data(), cube.vertices.size(), true, cube.triangles,
         kPrimitiveTriangles, CubeWorld(), list);
    Draw("cube_strip", *m_ColorShader, cube.vertices.data(), cube.vertices.size(), true, strip,
         kPrimitiveTriangleStrip, CubeWorld(), stripped);
    // Exact equality is fair here, unlike for the grid: all three corners of a triangle have the
    // same colour, so interpolation order has nothing to change.
    EXPECT_TRUE(Same(list, stripped));

    // The three faces turned towards the viewer (at -z) show, each in its colour; the others are culled.
    for (int f = 0; f < 6; ++f)
    {
        // The matrix also scales, so n is 1.1 long. A face with z between -0.1 and 0 would be
        // expected to be hidden, so the angles in CubeWorld must keep clear of that band.
        const Vector3f n = CubeWorld().MultiplyVector3(kFaceNormals[f]);
        int pixels = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const uint8_t* p = list.GetImageData() + y * list.GetRowBytes() + x * 4;
                bool match = true;
                for (int k = 0; k < 3; ++k)
                    match = match && std::abs((int)p[k] - (int)(kFaceColors[f][k] * 255.0f)) <= 1;
                pixels += match;
            }
        SCOPED_TRACE(f);
        if (n.z < -0.1f)
        {
            EXPECT_GT(pixels, 200);
        }
        else
        {
            EXPECT_EQ(pixels, 0);
        }
    }
}

TEST_F(StripDraw, WeldedCubeDrawsTheSamePicture)
{
    ASSERT_NE(m_FlatShader, nullptr);
    const Geometry cube = Cube();
    dynamic_array<Vector3f> positions;
    for (const Vertex& v : cube.vertices)
        positions.push_back(v.position);
    dynamic_array<unsigned short> indices;
    for (uint32_t index : cube.triangles)
        indices.push_back((unsigned short)index);
    // Copied first because WeldVertexArray rewrites positions and indices in place, and the
    // originals are needed for the checks and the reference picture.
    const std::vector<Vector3f> original(positions.begin(), positions.end());

    dynamic_array<unsigned short> remap;
    ASSERT_TRUE(WeldVertexArray(positions, indices, remap));
    // Each of the 8 corners was stored three times, once for each face that meets there: 24 / 3 =
    // 8.
    EXPECT_EQ(positions.size(), 8u);
    ASSERT_EQ(indices.size(), 36u);
    // Each rewritten index must still reach the position its triangle corner had before, compared
    // exactly.
    for (size_t i = 0; i < 36; ++i)
        EXPECT_EQ(positions[indices[i]], original[cube.triangles[i]]) << i;
    // The remap is indexed by old vertex and gives the new one, so all 24 old vertices must lead
    // to an equal position.
    for (size_t i = 0; i < 24; ++i)
        EXPECT_EQ(positions[remap[i]], original[i]) << i;

    Image unwelded, welded;
    // Drawn flat because a welded corner belongs to three faces and could not carry all three of
    // their colours.
    Draw("cube_flat", *m_FlatShader, original.data(), original.size(), false, cube.triangles, kPrimitiveTriangles,
         CubeWorld(), unwelded);
    const std::vector<uint32_t> weldedList(indices.begin(), indices.end());
    Draw("cube_welded", *m_FlatShader, positions.data(), positions.size(), false, weldedList, kPrimitiveTriangles,
         CubeWorld(), welded);
    EXPECT_GT(Covered(unwelded), kSize * kSize / 4);
    EXPECT_TRUE(Same(unwelded, welded));

    // And welded, then stripped.
    Image weldedStrip;
    // Faces now share indices, so the strip can differ from the one for 24 vertices. It is still
    // compared with the unwelded picture, which covers welding and stripping together.
    Draw("cube_welded_strip", *m_FlatShader, positions.data(), positions.size(), false, OneStrip(weldedList),
         kPrimitiveTriangleStrip, CubeWorld(), weldedStrip);
    EXPECT_TRUE(Same(unwelded, weldedStrip));
}
}
