#pragma once
// Threads that convert frames while the device exchanges run on another thread.

namespace zantor::platform {

// The request/response exchanges with the device set a write's pace; a conversion only has
// to have the next frame ready when they are done with this one. Lowers the calling
// thread's priority so that, on a busy machine, a woken exchange thread gets the processor
// at once rather than after the conversion's time slice.
void YieldToExchanges();

}  // namespace zantor::platform
