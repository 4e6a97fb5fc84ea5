/*
 * Packs a set of 2D textures into one atlas and reports where each of them went. The packer halves
 * oversized textures, decides between block and pixel copying, sorts by area and inserts the items
 * into a tree of rectangles, growing the atlas or shrinking the items until they fit. Only then is
 * the atlas created and filled by one of two copy routines, which find their places through node
 * pointers into the tree, so the tree has to outlive the copy. A simpler entry point filters out
 * nulls and repeats first and can finish with the upload.
 */
#include "Runtime/Graphics/TextureAtlas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/SharedTextureData.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace atlaspacking
{
// The formats the upload leaves without rebuilt mip maps.
bool IsBlockCompressedFormat(TextureFormat f)
{
    return (f >= 10 && f <= 12) || (f >= 30 && f <= 36) || (f >= 41 && f <= 47) || (f >= 48 && f <= 59);
}

// Zero and negative input give 1, and 100 gives 128. The cap at 1 << 30 keeps the shift from
// overflowing.
int NextPowerOfTwoAtLeast(int v)
{
    int p = 1;
    while (p < v && p < (1 << 30))
        p <<= 1;
    return p;
}

// Adding 3 and clearing the two low bits turns 5 into 8 and leaves 8 as it is.
int RoundUpTo4(int v)
{
    return (v + 3) & ~3;
}

// One texture on its way through the packer. index is its place in the caller's arrays, needed
// because the items get sorted; w and h can be smaller than the texture once it was shrunk. node
// belongs to the packing tree and dangles as soon as the root is reset.
struct Item
{
    int index;
    int w, h;
    Node* node;
};

// Pixel copy: every mip level of every texture into its place, scaled when it was shrunk.
void CopyUncompressed(Texture2D* atlas, Texture2D** textures, const std::vector<Item>& items, int padding)
{
    atlas->UnshareTextureData();
    // Padding, unused areas and places whose texture cannot be read keep these zeros.
    if (SharedTextureData* data = atlas->GetTextureData())
        std::memset(data->GetData(), 0, data->GetDataSize());
    const int atlasLevels = atlas->CountDataMipmaps();
    Image extracted;
    for (const Item& item : items)
    {
        Texture2D* texture = textures[item.index];
        int x = (int)item.node->rect.x, y = (int)item.node->rect.y;
        // The node includes the padding and may have some room left over, so the item's own size
        // is the upper limit. For an item of 64 in a node of 68 with padding 2, min(66, 64) gives
        // 64.
        int targetW = std::min(std::max(1, (int)item.node->rect.width - padding), item.w);
        int targetH = std::min(std::max(1, (int)item.node->rect.height - padding), item.h);
        int levelW = item.w, levelH = item.h;
        const int levels = std::min(texture->CountDataMipmaps(), atlasLevels);
        const SharedTextureData* source = texture->GetTextureData();
        const bool direct = source != nullptr && !IsAnyCompressedTextureFormat(source->GetFormat()) &&
                            IsImageFormat(source->GetFormat());
        for (int level = 0; level < levels; ++level)
        {
            ImageReference atlasLevel;
            if (!atlas->GetWriteImageReference(&atlasLevel, 0, level))
                break;
            ImageReference target = atlasLevel.ClipImage(x, y, targetW, targetH);
            // A view of the texture's own level, else image 0 extracted (decompressed) at the level's size.
            ImageReference view;
            if (!direct || !source->GetImageReference(&view, 0, level))
            {
                extracted.SetImage(levelW, levelH, kTexFormatRGBA32, true);
                // Without readable pixels the place stays transparent black: the scratch image still holds the
                // previous texture's pixels.
                if (!texture->ExtractImage(&extracted))
                    break;
                view = extracted;
            }
            const bool same = target.GetWidth() == view.GetWidth() && target.GetHeight() == view.GetHeight();
            // The target size is halved without a lower limit, so it can reach zero: an item 4
            // pixels wide has widths 4, 2, 1 and then 0, and from there on nothing is drawn.
            if (target.GetWidth() > 0 && target.GetHeight() > 0)
                target.BlitImage(view, same ? ImageReference::BLIT_COPY : ImageReference::BLIT_BILINEAR_SCALE);
            // Halving truncates, so an odd position moves by half a pixel: x = 5 becomes 2 on the
            // next level.
            x /= 2;
            y /= 2;
            targetW /= 2;
            targetH /= 2;
            levelW = std::max(1, levelW / 2);
            levelH = std::max(1, levelH / 2);
        }
    }
}

// Block copy between DXT textures, DXT1 blocks widened to DXT5 when the atlas is DXT5.
void CopyCompressed(Texture2D* atlas, TextureFormat atlasFormat, Texture2D** textures, const std::vector<Item>& items)
{
    atlas->UnshareTextureData();
    SharedTextureData* atlasData = atlas->GetTextureData();
    if (atlasData == nullptr)
        return;
    std::memset(atlasData->GetData(), 0, atlasData->GetDataSize());
    // Bytes in one 4x4 block: 8 for DXT1, 16 for DXT5.
    const int blockSize = atlasFormat == kTexFormatDXT1 ? 8 : 16;
    const int atlasLevels = atlas->CountDataMipmaps();
    for (const Item& item : items)
    {
        Texture2D* texture = textures[item.index];
        const uint8_t* src = texture->GetTextureData() != nullptr ? texture->GetRawImageData() : nullptr;
        if (src == nullptr)
        {
            ErrorString(Format("Could not read texture data for texture '%s'. Make sure that Read/Write access is "
                               "enabled in the texture importer advanced settings\n",
                               texture->GetName())
                            .c_str());
            continue;
        }
        const TextureFormat format = texture->GetTextureFormat();
        const uint8_t* srcEnd = src + texture->GetTextureData()->GetImageSize();
        uint8_t* dst = atlasData->GetData();
        const uint8_t* dstEnd = dst + atlasData->GetImageSize();
        int x = (int)item.node->rect.x, y = (int)item.node->rect.y;
        int nodeW = (int)item.node->rect.width, nodeH = (int)item.node->rect.height;
        int texW = item.w, texH = item.h;
        // The atlas size and dst are walked down the mip chain below, so they start again from
        // level 0 for each item.
        int atlasW = atlasData->GetWidth(), atlasH = atlasData->GetHeight();
        const int levels = std::min(texture->CountDataMipmaps(), atlasLevels);
        for (int level = 0;;)
        {
            const int64_t srcSize = CalculateImageSize(texW, texH, format);
            const int64_t dstSize = CalculateImageSize(atlasW, atlasH, atlasFormat);
            // Only whole levels inside both textures' memory are copied.
            const bool fits = x + RoundUpTo4(texW) <= RoundUpTo4(atlasW) && y + RoundUpTo4(texH) <= RoundUpTo4(atlasH) &&
                              src + srcSize <= srcEnd && dst + dstSize <= dstEnd;
            if (!fits)
                break;
            // Blocks are stored row by row, so the offset is y / 4 rows of atlasW / 4 blocks plus
            // x / 4 blocks. For x = 8, y = 4 in a DXT1 atlas 64 wide this is (1 * 16 + 2) * 8 =
            // 144 bytes.
            uint8_t* place = dst + ((size_t)(y / 4) * (size_t)(atlasW / 4) + (size_t)(x / 4)) * (size_t)blockSize;
            if (format == atlasFormat)
                BlitCopyCompressedImage(format, src, texW, texH, place, atlasW, atlasH, false);
            else if (format == kTexFormatDXT1 && atlasFormat == kTexFormatDXT5)
                BlitCopyCompressedDXT1ToDXT5(src, texW, texH, place, atlasW, atlasH);
            src += srcSize;
            dst += dstSize;
            ++level;
            // A further level is copied only if the halved position is still a block corner and
            // the node still spans two blocks each way. x = 8 becomes 4 and goes on; x = 12 would
            // become 6 and stops, leaving zeros in this item's place on the smaller levels.
            if ((x / 2) % 4 != 0 || (y / 2) % 4 != 0 || nodeW < 8 || nodeH < 8 || level >= levels)
                break;
            x /= 2;
            y /= 2;
            nodeW /= 2;
            nodeH /= 2;
            // A level smaller than 4 pixels still takes up a whole block, so the sides stop at 4
            // to keep the byte counts right.
            texW = std::max(4, texW / 2);
            texH = std::max(4, texH / 2);
            atlasW = std::max(4, atlasW / 2);
            atlasH = std::max(4, atlasH / 2);
        }
    }
}
} // namespace atlaspacking

Node::~Node()
{
    Reset();
}

// Deleting a child runs its destructor, which resets it in turn, so the whole subtree goes. rect
// keeps its old value, and the caller sets it before the next attempt.
void Node::Reset()
{
    delete child[0];
    delete child[1];
    child[0] = child[1] = nullptr;
    taken = false;
}

// Searches the first child by recursion and the second by looping. A leaf that is occupied or too
// small gives null; one that fits closely is taken; a larger one is split, and the search goes on
// in its first child, which was cut to suit the item.
Node* Node::Insert(float w, float h, float p, bool align4)
{
    Node* node = this;
    for (;;)
    {
        // Children are created and deleted in pairs, so child[0] alone tells whether this is a
        // leaf.
        if (node->child[0] != nullptr)
        {
            if (Node* found = node->child[0]->Insert(w, h, p, align4))
                return found;
            node = node->child[1];
            continue;
        }
        if (node->taken)
            return nullptr;
        const Rectf& r = node->rect;
        // The half pixel tolerates rounding in the float rectangles. In a leaf 66 wide with
        // padding 2, a width of 64 passes because 64.5 is not below it, while 65 is refused.
        if (r.width - p + 0.5f < w || r.height - p + 0.5f < h)
            return nullptr;
        const float dw = r.width - w, dh = r.height - h;
        // Leftovers of up to twice the padding on both axes are not worth a split. With padding 2,
        // an item of 64 takes a leaf of 68 but splits one of 70. With align4, leftovers under 4
        // pixels are accepted as well.
        if ((dw <= 2.0f * p && dh <= 2.0f * p) || (align4 && dw < 4.0f && dh < 4.0f))
        {
            node->taken = true;
            return node;
        }
        node->child[0] = new Node();
        node->child[1] = new Node();
        // The cut goes across the axis with more room to spare. A 64x64 item without padding in a
        // 100x200 leaf leaves 36 and 136, so the leaf becomes 100x64 and 100x136; the next pass
        // cuts the first of these to 64x64, which is taken.
        if (dw <= dh)
        {
            // Rounding moves only the start of the second child, so that its item begins on a
            // block corner. An item 30 high without padding gives a first child of height 30 and a
            // second one starting at 32; the two rows between belong to neither.
            int s = (int)(h + p);
            if (align4)
                s = atlaspacking::RoundUpTo4(s);
            node->child[0]->rect = Rectf(r.x, r.y, r.width, (r.y + h + p) - r.y);
            node->child[1]->rect = Rectf(r.x, r.y + s, r.width, (r.y + r.height) - (r.y + s));
        }
        else
        {
            int s = (int)(w + p);
            if (align4)
                s = atlaspacking::RoundUpTo4(s);
            node->child[0]->rect = Rectf(r.x, r.y, (r.x + w + p) - r.x, r.height);
            node->child[1]->rect = Rectf(r.x + s, r.y, (r.x + r.width) - (r.x + s), r.height);
        }
        node = node->child[0];
    }
}

bool PackTextureAtlas(Texture2D* atlas, int maxAtlasSize, int count, Texture2D** textures, Rectf* outRects,
                      int padding, int textureOptions)
{
    using atlaspacking::Item;
    const int maxSize = std::max(maxAtlasSize, 8);
    if (atlas == nullptr || count < 0 || (count > 0 && (textures == nullptr || outRects == nullptr)))
        return false;

    std::vector<Item> items;
    // 1 means only DXT1 so far, 2 means DXT1 and DXT5 with at least one DXT5, and 0 means pixel
    // copying. Once it is 0 nothing raises it again, because the step to 2 requires 1.
    int dxtMode = 1;
    bool all4444 = true, anyMips = false, anyWithoutMips = false;
    for (int i = 0; i < count; ++i)
    {
        Texture2D* texture = textures[i];
        if (texture == nullptr)
            return false;
        int w = texture->GetDataWidth(), h = texture->GetDataHeight();
        // With a maximum of 1024, a width of 3000 goes to 1500 and then 750. Width and height are
        // halved separately, so the proportions can change. A resized texture cannot be copied
        // block by block, hence dxtMode 0.
        while (w > maxSize && w > 4)
        {
            w /= 2;
            dxtMode = 0;
        }
        while (h > maxSize && h > 4)
        {
            h /= 2;
            dxtMode = 0;
        }
        const TextureFormat format =
            texture->GetTextureData() != nullptr ? texture->GetTextureFormat() : kTexFormatARGB32;
        if (format == kTexFormatDXT5 && dxtMode == 1)
            dxtMode = 2;
        else if (format != kTexFormatDXT1 && format != kTexFormatDXT5)
            dxtMode = 0;
        if (format != kTexFormatARGB4444 && format != kTexFormatRGBA4444)
            all4444 = false;
        if (texture->HasMipMap())
            anyMips = true;
        else
            anyWithoutMips = true;
        items.push_back(Item{i, w, h, nullptr});
    }
    // Block copying cannot supply levels that some textures lack, whereas the mip maps of an
    // uncompressed atlas are rebuilt at upload.
    if (anyMips && anyWithoutMips)
        dxtMode = 0;

    // Large items go first, so that small ones can fill the gaps. The stable sort keeps the input
    // order among equal areas, and the 64-bit products cannot overflow.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return (int64_t)a.w * a.h > (int64_t)b.w * b.h; });

    int64_t area = 0;
    for (const Item& item : items)
        area += (int64_t)item.w * item.h;
    // The first guess is the smallest power of two covering the square root of the area, with a
    // height to match. Four 100x100 textures have an area of 40000, so W is 256, and 40000 / 256 =
    // 156 makes H 256 too.
    int W = std::min(atlaspacking::NextPowerOfTwoAtLeast((int)std::sqrt((double)area)), maxSize);
    int H = std::min(atlaspacking::NextPowerOfTwoAtLeast((int)std::min<int64_t>(area / std::max(W, 1), 1 << 30)),
                     maxSize);

    Node root;
    int shrinkRounds = 0;
    // After a failed attempt the shorter side doubles, or the height when both are equal: 256x256,
    // 256x512, 512x512. Items are shrunk only once both sides are at the maximum.
    for (;;)
    {
        // This deletes the nodes of the previous attempt, so every item needs a new node pointer
        // before the tree is used.
        root.Reset();
        root.rect = Rectf(0.0f, 0.0f, (float)W, (float)H);
        bool placed = true;
        for (Item& item : items)
        {
            item.node = root.Insert((float)item.w, (float)item.h, (float)padding, dxtMode != 0);
            if (item.node == nullptr)
            {
                placed = false;
                break;
            }
        }
        if (placed)
            break;
        if (W == maxSize && H == maxSize)
        {
            for (Item& item : items)
                if (item.w > 4 && item.h > 4)
                {
                    // Each round takes a quarter off both sides, so 100 becomes 75; items with a
                    // side of 4 or less keep their size. Scaled pixels rule out block copying, so
                    // the next attempt also packs without alignment. The hundredth round gives up
                    // before outRects or the atlas has been touched.
                    item.w = (3 * item.w) / 4;
                    item.h = (3 * item.h) / 4;
                }
            dxtMode = 0;
            if (++shrinkRounds >= 100)
                return false;
        }
        // Kept at most the maximum, which need not be a power of two.
        else if (W == maxSize)
            H = std::min(H * 2, maxSize);
        else if (H == maxSize)
            W = std::min(W * 2, maxSize);
        else if (W < H)
            W = std::min(W * 2, maxSize);
        else
            H = std::min(H * 2, maxSize);
    }

    for (const Item& item : items)
    {
        // Rectangles use the item's size and not the node's, so the padding stays outside. An item
        // of 64 at x = 64 in an atlas 256 wide gets x 0.25 and width 0.25.
        const float x = item.node->rect.x, y = item.node->rect.y;
        outRects[item.index] = Rectf(x / W, y / H, (x + item.w) / W - x / W, (y + item.h) / H - y / H);
    }

    TextureFormat atlasFormat = kTexFormatARGB32;
    if (dxtMode == 1)
        atlasFormat = kTexFormatDXT1;
    else if (dxtMode == 2)
        atlasFormat = kTexFormatDXT5;
    else if (all4444 && count > 0)
    {
        if (gGraphicsCaps.supportsTextureFormat[kTexFormatARGB4444])
            atlasFormat = kTexFormatARGB4444;
        else if (gGraphicsCaps.supportsTextureFormat[kTexFormatRGBA4444])
            atlasFormat = kTexFormatRGBA4444;
    }
    // outRects is already filled at this point, so a failure here returns false with the
    // rectangles changed.
    if (!atlas->InitTexture(W, H, atlasFormat, (anyMips ? Texture2D::kMipmapMask : 0) | textureOptions, 1, 0))
    {
        ErrorString("Unable to init atlas texture");
        return false;
    }

    if (dxtMode == 0)
        atlaspacking::CopyUncompressed(atlas, textures, items, padding);
    else
        atlaspacking::CopyCompressed(atlas, atlasFormat, textures, items);
    return true;
}

bool PackTextureAtlasSimple(Texture2D* atlas, int maxAtlasSize, int count, Texture2D** textures, Rectf* outRects,
                            int padding, bool upload, bool markNoLongerReadable)
{
    if (atlas == nullptr || count < 0 || (count > 0 && (textures == nullptr || outRects == nullptr)))
        return false;
    const int maxSize = std::min(maxAtlasSize, (int)gGraphicsCaps.maxTextureSize);
    // For the inputs A, null, B, A, distinct becomes A, B and position becomes 0, -1, 1, 0.
    std::vector<Texture2D*> distinct;
    std::vector<int> position((size_t)count, -1);
    for (int i = 0; i < count; ++i)
    {
        if (textures[i] == nullptr)
        {
            outRects[i] = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
            continue;
        }
        std::vector<Texture2D*>::iterator it = std::find(distinct.begin(), distinct.end(), textures[i]);
        // For a new texture the distance to the end is the index that push_back is about to give
        // it. It is taken first because push_back may invalidate the iterator.
        position[i] = (int)(it - distinct.begin());
        if (it == distinct.end())
            distinct.push_back(textures[i]);
    }
    // If every entry is null the atlas keeps its contents, and the call still succeeds and uploads
    // when asked.
    if (!distinct.empty())
    {
        std::vector<Rectf> packed(distinct.size());
        if (!PackTextureAtlas(atlas, maxSize, (int)distinct.size(), distinct.data(), packed.data(), padding, 0))
            return false;
        for (int i = 0; i < count; ++i)
            if (position[i] >= 0)
                outRects[i] = packed[(size_t)position[i]];
    }
    if (upload)
        UploadTextureAtlas(atlas, markNoLongerReadable);
    return true;
}

void UploadTextureAtlas(Texture2D* atlas, bool markNoLongerReadable)
{
    if (atlas == nullptr)
        return;
    if (atlas->GetTextureData() == nullptr || !atlaspacking::IsBlockCompressedFormat(atlas->GetTextureFormat()))
        atlas->RebuildMipMap();
    if (markNoLongerReadable)
    {
        // The flags are set before AwakeFromLoad because that call does the upload.
        atlas->SetIsReadable(false);
        atlas->SetIsUnreloadable(false);
    }
    atlas->AwakeFromLoad((AwakeFromLoadMode)0);
}
