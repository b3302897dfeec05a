#pragma once

// Where fs itself meets the test hooks of ReplaceFile.h: the steps of a
// replacement, and the file calls a fault may be injected into.

#include "fs/ReplaceFile.h"

namespace quendrel::fs {

// Calls the step hook, when one is set.
void ReachReplaceStep(ReplaceStep step);

// The errno the coming call of `call` is to fail with instead of being made,
// or 0: what the fault hook answers, when one is set.
int InjectedFault(FileCall call);

} // namespace quendrel::fs
