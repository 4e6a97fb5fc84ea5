#pragma once

// Stand-in until skinning on the GPU is built: no transform-feedback programs exist, so there is nothing to clean.
namespace TransformFeedbackSkinning
{
inline void CleanupTransformFeedbackShaders()
{
}
}
