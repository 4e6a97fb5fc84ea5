#pragma once

#include "Runtime/Utilities/KorvaStr.h"

// Largest super-sized screenshot, in bytes of RGBA pixels; a larger request is refused.
const unsigned long long kMaxScreenshotImageBytes = 256ull * 1024 * 1024;
// Largest super-size factor; a larger one is refused like a failed capture.
const int kMaxScreenshotSuperSize = 16;

// Asks for a screenshot of the next presented frame: the path is copied; a factor of 2 or more renders the
// frame that many times larger in each direction. A newer request replaces one not yet captured.
void QueueScreenshot(const KorvaStr& path, int superSize);
bool IsScreenshotQueued();
// Main thread, after drawing and before presenting: captures the queued request, if any, and hands the image to
// the writer thread.
void UpdateCaptureScreenshot();
// Waits until the writer thread is done.
void FinishAllCaptureScreenshot();
// The writer thread's body: takes the job (path and image) and frees it.
void* WriteImageAsyncThread(void* job);
