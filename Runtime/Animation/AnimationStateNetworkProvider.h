#pragma once

// The network view's provider of legacy animation states. Networked state replication is not built: both calls do
// nothing yet.
void InitializeAnimationStateNetworkProvider();
void CleanupAnimationStateNetworkProvider();
