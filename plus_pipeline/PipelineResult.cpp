/*
 * Turns a frame writer failure into the pipeline's reason, and a reason into the window's number
 * or a log text; the functions hold no state, so each answer depends only on the value given.
 */
#include "plus_pipeline/PipelineResult.h"

namespace zantor::plus {

PipelineResult PipelineResult::FrameWriteFailed(TFlash::WriteFailure failure) {
  using F = TFlash::WriteFailure;
  switch (failure) {
    case F::ResumeNotAtBlock: return Failed(WriteReason::ResumeNotAtBlock);
    case F::AllocationChanged: return Failed(WriteReason::AllocationChanged);
    case F::AlreadyWritten: return Failed(WriteReason::AlreadyWritten);
    case F::ChannelFull: return Failed(WriteReason::ChannelFull);
    case F::LinkSilent: return Failed(WriteReason::LinkSilent);
    case F::ChipRefused: return Failed(WriteReason::ChipRefused);
    case F::TableNotLoaded: return Failed(WriteReason::TableNotLoaded);
    // None shares the fallback with BadFrame, so even a refusal that left no failure behind comes
    // out as a failed result and not as Done.
    case F::None:
    case F::BadFrame: break;
  }
  return Failed(WriteReason::BadFrame);
}

int PipelineResult::Code() const {
  if (Ok()) return 1;
  // The number depends on Refusal, not on the reason alone: WriteRawFile passes -2 for a
  // "SuperWipe" mismatch and gets -2 here, while WriteAviClip reports WrongChannel through Failed,
  // which leaves Refusal 0, and gets 0.
  return Reason == WriteReason::WrongChannel && Refusal < 0 ? Refusal : 0;
}

// The views point at string literals, so callers may keep them without copying.
std::string_view ReasonName(WriteReason reason) {
  switch (reason) {
    case WriteReason::Done: return "done";
    case WriteReason::WrongChannel: return "made for another kind of channel";
    case WriteReason::NoSource: return "no source";
    case WriteReason::SourceBusy: return "source in use by another write";
    case WriteReason::SourceUnreadable: return "source unreadable";
    case WriteReason::FileFailed: return "file not writable";
    case WriteReason::BadFrame: return "frame refused by the writer";
    case WriteReason::ResumeNotAtBlock: return "continue not at a block boundary";
    case WriteReason::AllocationChanged: return "channel changed since the interrupted write";
    case WriteReason::ChannelFull: return "no free block";
    case WriteReason::TableNotLoaded: return "channel table not loaded";
    case WriteReason::LinkSilent: return "link silent";
    case WriteReason::ChipRefused: return "chip refused";
    case WriteReason::Cancelled: return "cancelled";
    case WriteReason::AlreadyWritten: return "already written";
    case WriteReason::NoFreeEntry: return "no free media number";
    case WriteReason::NotStarted: return "not started";
    case WriteReason::TableNotSaved: return "table not saved";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; without a default
  // label, compilers can warn when a new reason lacks its text.
  return "unknown";
}

}  // namespace zantor::plus
