#pragma once

// Skin matrices of a renderer whose bones are an Animator's skeleton nodes rather than transforms.
struct CalculateSkinMatricesTask;

// Fills the task's output from the Animator's global-space skeleton pose, releases its shared mesh data and frees
// the task (kMemTempJobAlloc).
void DoCalculateAnimatorSkinMatrices(CalculateSkinMatricesTask* task);
// The same as a job function (the index is unused).
void CalculateAnimatorSkinMatricesJob(void* task, unsigned index);
