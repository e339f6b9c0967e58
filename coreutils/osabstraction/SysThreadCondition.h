#pragma once
#include <cstdint>

#include "coreutils/osabstraction/SysHandle.h"

namespace qz_coreutils_ns {

// The event with which components signal and wait: a holder of an event handle (auto-reset
// or manual-reset). Arrays of conditions can be handed to SysWaitForMultiple.
using SYSThreadCondition = SysHandleHolder;

// Creates an unnamed event (manual-reset when the flag is true, else auto-reset; not
// signalled), closing a handle held before. Throws std::runtime_error
// "unable to create event for SYSThreadCondition" when it cannot.
void SysConditionInit(SYSThreadCondition& condition, bool manualReset);

// Set and reset the event; true on success.
bool SysConditionSignal(SYSThreadCondition& condition);
bool SysConditionReset(SYSThreadCondition& condition);

// True when the event was signalled (or a mutex held here abandoned), false on time-out
// (kSysInfinite, i.e. -1, waits without limit); any other result throws std::runtime_error
// "SysConditionWait Error".
bool SysConditionWait(SYSThreadCondition& condition, uint32_t timeoutMs);
// The same, but false for every result other than signalled or abandoned; never throws.
bool SysConditionTimedWait(SYSThreadCondition& condition, uint32_t timeoutMs);

bool SysConditionIsValid(const SYSThreadCondition& condition);

// Closes the handle: 0 when none was held, 1 after a clean close.
int SysConditionDestroy(SYSThreadCondition& condition);

// Sets an event holder empty.
void SysEventHandleInit(SYSThreadCondition& condition);

// Creates or opens the named event (not signalled when created), shared with other processes,
// closing the holder's previous handle; true when a handle was obtained. The security
// attributes are not used: such objects are always created with mode 0660.
bool SysNamedEventCreate(SysHandleHolder& holder, bool manualReset, const char* name,
                         const void* securityAttributes = nullptr);

}  // namespace qz_coreutils_ns
