/*
 * Turns a canvas's UI items into meshes with one sub-mesh per batch, plus the material, texture
 * block and nested flag for each. CreateBatchOutput clears the old outputs, sorts the items, lets
 * PrepareBatches group neighbours that can be drawn together, and spreads the batches over outputs
 * by vertex count. GenerateInternalBatch then fills one output: vertices transformed and coloured
 * on the CPU, 16-bit indices, bounds and the per-batch lists. Batches only point into the sorted
 * array, so that array must live until the last output is generated.
 */
#include "Runtime/UI/BatchGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/UI/BatchMeshChannels.h"
#include "Runtime/UI/BatchSorting.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace UI
{
namespace
{
const int kBatchMeshHideAndDontSave = 61;
// Position, normal, colour, both texture coordinates and tangent, in the UI vertex's order.
const uint32_t kBatchChannelMask = 0x9F;
const int kBatchLinearColorSpace = 1;

// The sRGB curve up to 1 and a plain 2.2 power from there on, so brighter values keep growing. For
// example 0.5 becomes (0.555 / 1.055)^2.4, about 0.214.
float BatchGammaToLinear(float value)
{
    if (value <= 0.04045f)
        return value / 12.92f;
    if (value < 1.0f)
        return std::pow((value + 0.055f) / 1.055f, 2.4f);
    return std::pow(value, 2.2f);
}

ColorRGBAf BatchConvertColor(const ColorRGBAf& color, bool linear)
{
    if (!linear)
        return color;
    return ColorRGBAf(BatchGammaToLinear(color.r), BatchGammaToLinear(color.g), BatchGammaToLinear(color.b), color.a);
}

uint8_t BatchColorByte(float value)
{
    // Written so that NaN fails the first comparison and becomes 0. In range, 0.5 gives 127.5 +
    // 0.5 = 128.
    const float clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
    return (uint8_t)(clamped * 255.0f + 0.5f);
}

// Matrix4x4f::MultiplyPoint3 and MultiplyVector3 with the same arithmetic, inlined into the vertex loop.
inline Vector3f BatchMultiplyPoint3(const float* m, const Vector3f& p)
{
    // The matrix is stored column by column, with the translation in elements 12 to 14. The bottom
    // row is not used, so there is no perspective divide.
    return Vector3f(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                    m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

// Leaves out the translation, as directions such as normals and tangents must not move with the
// item.
inline Vector3f BatchMultiplyVector3(const float* m, const Vector3f& v)
{
    return Vector3f(m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
                    m[2] * v.x + m[6] * v.y + m[10] * v.z);
}

// The depth order visits the items' vertices out of their order in memory: the first lines of an item a few ahead
// are asked for early.
const int kBatchPrefetchItems = 4;
inline void BatchPrefetchVertices(const UIInstruction& item)
{
    const char* first = reinterpret_cast<const char*>(item.vertices);
    const size_t bytes =
        item.vertices != nullptr && item.vertexCount > 0 ? (size_t)item.vertexCount * sizeof(UIVertex) : 0;
    // Asks for at most 512 bytes in steps of 64, so eight requests per item; an item without
    // vertices gets none.
    for (size_t offset = 0; offset < bytes && offset < 512; offset += 64)
        __builtin_prefetch(first + offset);
}

// The canvas alpha as a byte: alpha × 255 + 0.5 truncated, low 8 bits; values outside any byte count as 0.
int BatchAlphaByte(float alpha)
{
    const float scaled = alpha * 255.0f + 0.5f;
    // The negated test also catches NaN, and it keeps the value inside int before the cast. Above
    // 1 the byte wraps instead of clamping: alpha 2 gives 510, whose low 8 bits are 254.
    if (!(scaled >= 0.0f && scaled < 2147483647.0f))
        return 0;
    return (int)scaled & 0xFF;
}
}

AABB BatchOutput::GetMeshBounds() const
{
    return mesh != nullptr ? mesh->GetLocalAABB() : AABB::zero;
}

// An output that already has a mesh keeps it, so a fresh one appears only after DestroyBatchOutput
// has set the pointer to null.
void AllocateMesh(BatchOutput& output)
{
    if (output.mesh != nullptr)
        return;
    Mesh* mesh = CreateObjectFromCode<Mesh>();
    mesh->SetHideFlags(kBatchMeshHideAndDontSave);
    mesh->SetName("BatchedMesh");
    output.mesh = mesh;
}

// Empties the entries but leaves them in the map, so outputs that the next build does not reach
// remain with a null mesh and empty lists. The property blocks are owned by the output and deleted
// here; materials are only references and are just dropped.
void DestroyBatchOutput(BatchOutputMap& outputs)
{
    for (auto& entry : outputs)
    {
        BatchOutput& output = entry.second;
        if (output.mesh != nullptr)
            DestroySingleObject(output.mesh);
        output.mesh = nullptr;
        output.materials.clear();
        for (MaterialPropertyBlock* block : output.propertyBlocks)
            if (block != nullptr)
                KORVA_DELETE(block, kMemRenderer);
        output.propertyBlocks.clear();
        output.nestedFlags.clear();
    }
}

// Needs at least one item, since first is read straight away. It takes the longest run from first
// that shares its material and texture and stops at a nested canvas.
void PrepareBatchData(const UIInstruction* first, const UIInstruction* last, BatchInstructions& batch)
{
    batch.firstItem = first;
    // A nested canvas forms a batch of its own without vertices, which keeps its place in the
    // drawing order between the batches around it.
    if (first->isNestedCanvas)
    {
        batch.vertexCount = 0;
        batch.itemCount = 1;
        batch.isBatch = false;
        return;
    }
    batch.vertexCount = 0;
    batch.itemCount = 0;
    batch.isBatch = true;
    for (const UIInstruction* item = first; item != last; ++item)
    {
        if (item->isNestedCanvas || item->material != first->material || item->texture != first->texture)
            break;
        batch.vertexCount += item->vertexCount;
        ++batch.itemCount;
    }
}

// Only neighbours are joined: items with materials A, A, B, A give three batches, so the order
// coming from the sort decides how many there are.
void PrepareBatches(const UIInstruction* first, const UIInstruction* last, dynamic_array<BatchInstructions>& batches)
{
    for (const UIInstruction* item = first; item != last;)
    {
        BatchInstructions batch;
        PrepareBatchData(item, last, batch);
        batches.push_back(batch);
        // The count is at least 1, because the first item always matches itself or is a nested
        // canvas, so the loop always moves on.
        item += batch.itemCount;
    }
}

// Sub-mesh k and entry k of the three lists describe the same batch. Above the vertex limit an
// error is logged and the mesh is left unfilled, but the lists are still written.
void GenerateInternalBatch(BatchInstructions* batches, BatchOutput& output, unsigned batchCount, float canvasAlpha)
{
    int64_t total = 0;
    for (unsigned k = 0; k < batchCount; ++k)
        total += batches[k].vertexCount;

    if (total > kMaxCanvasBatchVertices)
    {
        ErrorString(
            Format("Canvas element contains more than %d vertices. This is not supported", kMaxCanvasBatchVertices)
                .c_str());
    }
    else if (output.mesh != nullptr)
    {
        Mesh& mesh = *output.mesh;
        mesh.ResizeVertices((uint32_t)total, kBatchChannelMask);
        // The sub-meshes are added one by one below, each as its indices are set: setting a sub-mesh's indices
        // moves every later sub-mesh's range, so n sub-meshes made at once would take n * n / 2 moves.
        mesh.SetSubMeshCount(0, false);

        const bool linear = GetActiveColorSpace() == kBatchLinearColorSpace;
        // The canvas alpha is first reduced to byte steps: 0.5 becomes 128 / 255, about 0.502.
        const ColorRGBAf canvasColor(1.0f, 1.0f, 1.0f, (float)BatchAlphaByte(canvasAlpha) / 255.0f);
        const BatchMeshChannels channels(mesh);

        MinMaxAABB outputBox;
        std::vector<uint16_t> indices;
        Matrix4x4f n;
        const Matrix4x4f* normalOf = nullptr; // the transform n was made from
        uint32_t vertex = 0;
        for (unsigned k = 0; k < batchCount; ++k)
        {
            const BatchInstructions& batch = batches[k];
            // All batches share one vertex array, so the indices below have to start from here and
            // not from 0.
            const uint32_t batchStart = vertex;
            MinMaxAABB batchBox;
            if (batch.isBatch)
            {
                for (int i = 0; i < batch.itemCount; ++i)
                {
                    const UIInstruction& item = batch.firstItem[i];
                    // Batches are short: the item ahead may be in the next one.
                    const int ahead = i + kBatchPrefetchItems;
                    if (ahead < batch.itemCount)
                        BatchPrefetchVertices(batch.firstItem[ahead]);
                    else if (k + 1 < batchCount && ahead - batch.itemCount < batches[k + 1].itemCount)
                        BatchPrefetchVertices(batches[k + 1].firstItem[ahead - batch.itemCount]);
                    if (item.vertices == nullptr || item.vertexCount <= 0)
                        continue;
                    // Red, green and blue are converted before any multiplication, so the products
                    // with the vertex colours are formed in linear space. Canvas and inherited
                    // alpha only scale the alpha channel.
                    ColorRGBAf element = BatchConvertColor(item.color, linear);
                    element = ColorRGBAf(element.r * canvasColor.r, element.g * canvasColor.g,
                                         element.b * canvasColor.b, element.a * canvasColor.a);
                    element.a *= item.inheritedAlpha;
                    const Matrix4x4f& m = item.transform;
                    // Items mostly share their transform with the one before: its normal matrix is kept.
                    if (normalOf == nullptr || std::memcmp(normalOf, &m, sizeof(m)) != 0)
                    {
                        n = m;
                        // The length of the first column serves as the scale for the whole 3x3
                        // part: with a uniform scale of 2, each column is divided by 2 and normals
                        // keep their length. Near zero the matrix stays undivided, which avoids
                        // dividing by 0.
                        const float scale = Magnitude(Vector3f(m.Get(0, 0), m.Get(1, 0), m.Get(2, 0)));
                        if (scale > 1e-6f)
                            for (int column = 0; column < 3; ++column)
                                for (int row = 0; row < 3; ++row)
                                    n.Get(row, column) /= scale;
                        // Points into the item itself, so it stays usable for later items and
                        // batches as long as the sorted array exists.
                        normalOf = &m;
                    }
                    const float* mp = m.GetPtr();
                    const float* np = n.GetPtr();
                    const float elementChannels[4] = {element.r, element.g, element.b, element.a};
                    // The last colour byte seen on each channel and what it gave (vertices of an item mostly share
                    // their colour).
                    int lastIn[4] = {-1, -1, -1, -1};
                    // Kept per item because the results include the element colour, which differs
                    // between items. The -1 start values equal no byte, so the first vertex
                    // computes all four channels.
                    uint8_t lastOut[4] = {0, 0, 0, 0};
                    for (int v = 0; v < item.vertexCount; ++v, ++vertex)
                    {
                        const UIVertex& source = item.vertices[v];
                        const Vector3f position = BatchMultiplyPoint3(mp, source.position);
                        channels.positions[vertex] = position;
                        channels.normals[vertex] = BatchMultiplyVector3(np, source.normal);
                        const uint8_t in[4] = {source.color.r, source.color.g, source.color.b, source.color.a};
                        uint8_t out[4];
                        for (int c = 0; c < 4; ++c)
                        {
                            if (in[c] != lastIn[c])
                            {
                                // Red, green and blue are converted in linear space, alpha never.
                                const float unit = in[c] / 255.0f;
                                const float converted = linear && c < 3 ? BatchGammaToLinear(unit) : unit;
                                lastIn[c] = in[c];
                                lastOut[c] = BatchColorByte(converted * elementChannels[c]);
                            }
                            out[c] = lastOut[c];
                        }
                        channels.colors[vertex] = ColorRGBA32(out[0], out[1], out[2], out[3]);
                        channels.uv0[vertex] = source.uv0;
                        channels.uv1[vertex] = source.uv1;
                        const Vector3f tangent =
                            BatchMultiplyVector3(np, Vector3f(source.tangent.x, source.tangent.y, source.tangent.z));
                        // Only the direction is transformed; w is carried over unchanged.
                        channels.tangents[vertex] = Vector4f(tangent.x, tangent.y, tangent.z, source.tangent.w);
                        // Bounds are built from transformed positions, once for the sub-mesh and
                        // once for the whole output.
                        batchBox.Encapsulate(position);
                        outputBox.Encapsulate(position);
                    }
                }
            }
            // Each quad of the batch as v, v+1, v+2, v+2, v+3, v; a remainder of fewer than 4 vertices is not drawn.
            const uint32_t quads = (uint32_t)batch.vertexCount / 4;
            // Quads are counted over the whole batch: 10 vertices give 2 quads and 12 indices.
            // Items therefore need vertex counts in multiples of 4 for a quad not to reach into
            // the next item.
            indices.resize((size_t)quads * 6);
            for (uint32_t q = 0; q < quads; ++q)
            {
                // With batchStart 8, the second quad starts at 12 and becomes 12, 13, 14, 14, 15,
                // 12.
                const uint16_t v = (uint16_t)(batchStart + 4 * q);
                uint16_t* quad = &indices[(size_t)q * 6];
                quad[0] = v;
                quad[1] = (uint16_t)(v + 1);
                quad[2] = (uint16_t)(v + 2);
                quad[3] = (uint16_t)(v + 2);
                quad[4] = (uint16_t)(v + 3);
                quad[5] = v;
            }
            // Sub-mesh k has to exist before its indices are set. A nested canvas also gets one,
            // with no indices, so that sub-mesh numbers keep matching the lists.
            mesh.SetSubMeshCount(k + 1, false);
            mesh.SetIndicesComplex(indices.data(), (uint32_t)indices.size(), k, kPrimitiveTriangles,
                                   kIndicesAre16Bit | kIndicesDontUpdateBounds);
            // The box gathered above is stored directly, as the index call was told not to update
            // bounds. A batch without vertices gets a zero box, since its empty one is not valid.
            mesh.GetSubMeshForWriting(k).localAABB = batchBox.IsValid() ? AABB(batchBox) : AABB::zero;
        }
        mesh.SetBounds(outputBox.IsValid() ? AABB(outputBox) : AABB::zero);
        mesh.SetChannelsDirty(kBatchChannelMask, true);
    }

    output.materials.resize_initialized(batchCount);
    // The lists must be empty on entry, as after DestroyBatchOutput: entries are simply assigned
    // below, and an older block would not be freed.
    output.propertyBlocks.resize_initialized(batchCount, nullptr);
    output.nestedFlags.resize_initialized(batchCount, false);
    Vireshold::FastPropertyName mainTex;
    mainTex.Init("_MainTex");
    for (unsigned k = 0; k < batchCount; ++k)
    {
        const BatchInstructions& batch = batches[k];
        output.nestedFlags[k] = !batch.isBatch;
        // The first item can speak for the batch, since all its items share material and texture.
        output.materials[k] = batch.isBatch ? batch.firstItem->material : PPtr<Korva::Material>();
        PPtr<Texture> texturePtr;
        texturePtr.SetInstanceID(batch.firstItem->texture);
        // When the ID yields no texture, the block entry stays null.
        if (Texture* texture = texturePtr)
        {
            MaterialPropertyBlock* block = KORVA_NEW(MaterialPropertyBlock, kMemRenderer)();
            block->AddPropertyTexture(mainTex, texture->GetDimension(), texture->GetTextureID());
            // Ownership passes to the output, and DestroyBatchOutput deletes the block.
            output.propertyBlocks[k] = block;
        }
    }
}

void CreateBatchOutput(const UIInstruction* items, unsigned count, float canvasAlpha, BatchOutputMap& outputs)
{
    DestroyBatchOutput(outputs);
    dynamic_array<UIInstruction> sorted(kMemTempAlloc);
    sorted.resize_uninitialized(count);
    // The sorter reports how many items it kept, and only that many leading entries of the
    // uninitialised array are read.
    const unsigned kept = count > 0 ? SortForBatching(items, count, sorted.data()) : 0;
    dynamic_array<BatchInstructions> batches(kMemTempAlloc);
    PrepareBatches(sorted.data(), sorted.data() + kept, batches);

    unsigned outputIndex = 0;
    // The first output gets its mesh even when there is nothing to draw.
    AllocateMesh(outputs[outputIndex]);
    size_t cut = 0;
    int64_t sum = 0;
    for (size_t k = 0; k < batches.size(); ++k)
    {
        // Batches are packed in order and never split. If the limit were 100, batches of 60, 30
        // and 20 vertices would put 90 in the first output and 20 in the second. A single batch
        // above the limit ends up alone in an output, where GenerateInternalBatch reports it.
        if (sum + batches[k].vertexCount > kMaxCanvasBatchVertices)
        {
            GenerateInternalBatch(batches.data() + cut, outputs[outputIndex], (unsigned)(k - cut), canvasAlpha);
            ++outputIndex;
            AllocateMesh(outputs[outputIndex]);
            cut = k;
            sum = batches[k].vertexCount;
        }
        else
            sum += batches[k].vertexCount;
    }
    // The loop generates an output only when a later batch overflows it, so the last run, often
    // the only one, is still pending here.
    if (!batches.empty())
        GenerateInternalBatch(batches.data() + cut, outputs[outputIndex], (unsigned)(batches.size() - cut), canvasAlpha);
}
}
