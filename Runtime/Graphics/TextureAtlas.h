#pragma once

// Packs textures into one atlas texture: a binary-tree rectangle packer, the atlas size and format, the copy of
// every mip level into place (pixel blits, or block copies between DXT textures) and the upload.
#include "Runtime/Math/Rect.h"

class Texture2D;

// One rectangle of the packing tree; owns its children.
struct Node
{
    Node() = default;
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Deletes the children and frees the node.
    void Reset();
    // The leaf that now holds a w x h rectangle (with `padding` to spare), or null when it does not fit. With
    // `align4` the splits fall on multiples of 4 pixels.
    Node* Insert(float w, float h, float padding, bool align4);

    Node* child[2] = {nullptr, nullptr};
    Rectf rect;
    bool taken = false;
};

// Packs `count` distinct textures into `atlas`; outRects[i] receives texture i's rectangle in normalised atlas
// coordinates. `textureOptions` is added to the atlas creation flags. False when they do not fit or the atlas
// cannot be made.
bool PackTextureAtlas(Texture2D* atlas, int maxAtlasSize, int count, Texture2D** textures, Rectf* outRects,
                      int padding, int textureOptions);
// As PackTextureAtlas, but accepts null entries (an all-zero rectangle) and repeated textures (packed once), keeps
// to the device's largest texture size and can upload the atlas.
bool PackTextureAtlasSimple(Texture2D* atlas, int maxAtlasSize, int count, Texture2D** textures, Rectf* outRects,
                            int padding, bool upload, bool markNoLongerReadable);
// Rebuilds the mip maps of an uncompressed atlas and uploads it; `markNoLongerReadable` lets the pixels go after.
void UploadTextureAtlas(Texture2D* atlas, bool markNoLongerReadable);
