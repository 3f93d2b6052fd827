#pragma once
// What the soak's campaign and its sequence mode both know of the two generations.
#include <cstdint>

#include "link/Protocol.h"

namespace zantor::soak {

// Rows 0 .. 767 hold the system area of a chip in both generations (directory, block map,
// thumbnails); every write rewrites them.
inline constexpr std::uint32_t kSystemRows = 768;

inline const char* Name(wire::Generation g) { return g == wire::Generation::HD ? "hd" : "plus"; }
// The reply wait that a lost datagram costs the host before it acts.
inline int ReplyWaitMs(wire::Generation g) { return g == wire::Generation::HD ? 150 : 50; }

}  // namespace zantor::soak
