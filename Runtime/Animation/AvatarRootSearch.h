#pragma once

// Finding the transform under an Animator whose hierarchy matches an avatar skeleton best. Skeleton nodes are named
// by the CRC-32 of their paths below the root ("Hips/Spine"), so paths are hashed incrementally while walking down.
#include <cstdint>

#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/talvine/crc32.h"

class Transform;
namespace talvine
{
namespace skeleton
{
struct Skeleton;
}
}

// The running CRC state of `path` extended by "/" (only after a non-empty path) and `name`.
uint32_t AppendPathToHash(const talvine::crc32& path, const char* name);
// The child of `parent` whose path hash is `id`, searched from child `start` round to the one before it; on success
// `childPath` holds the child's running state.
Transform* FindChildWithID(Transform* parent, const talvine::crc32& parentPath, uint32_t id, talvine::crc32& childPath,
                           int start);
// How many skeleton nodes below `node` are found below `transform` by their paths.
int HiearchyMatches(Transform* transform, const talvine::skeleton::Skeleton* skeleton, int node,
                    const talvine::crc32& path);
// How many (direct child, skeleton node) pairs have the child's own name hash equal to the node's name ID.
int HiearchyMatchesOpt(Transform* transform, const talvine::skeleton::Skeleton* skeleton, const uint32_t* nameIDs);
// `root` and every transform below it, depth first, parents before children.
void BuildTransformList(Transform& root, dynamic_array<Transform*>& list);
// The transform at or below `root` that matches the skeleton best (the earliest in pre-order among equals), or null
// when none matches at all.
Transform* FindAvatarRoot(const talvine::skeleton::Skeleton* skeleton, const uint32_t* nameIDs, Transform& root,
                          bool hasTransformHierarchy);
