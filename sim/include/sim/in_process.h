// The virtual brick inside this process, offered to the communication library as the device
// "sim" (VIMBO_PORT=sim).
#pragma once

namespace vimbo::sim {

inline constexpr char kInProcessDevice[] = "sim";

// Offers the process's one brick under kInProcessDevice before a program opens a port; a
// second call changes nothing. False when memory ran out. The brick outlives every closed
// device, as a brick on the desk keeps its programs and mode.
bool OfferInProcessBrick();

}  // namespace vimbo::sim
