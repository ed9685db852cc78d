// The operating system's thread calls that differ between systems: a background thread's priority.
// Any thread; each call acts on the calling thread only.
#pragma once

namespace os {

/// Lowers the calling thread's scheduling priority one step below normal, so work it does in the
/// background gives way to the main thread when cores are short. Best effort: where the system does not
/// allow it, the thread runs on at the priority it had.
void lowerThisThreadPriority();

} // namespace os
