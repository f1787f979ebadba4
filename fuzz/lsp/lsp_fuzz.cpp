// Fuzz target for the language server's message framing and JSON: the input is the byte
// stream an editor would send, fed in pieces whose sizes the first byte chooses, and every
// frame goes to one server. Nothing may crash, hang or leak, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Download and run go to the in-process virtual brick, never to a serial port.
    setenv("VIMBO_PORT", "sim", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t sent = 0;
    lsp::Server server([&sent](const lsp::json& message) { sent += message.dump().size(); });
    lsp::Framer framer;
    while (!bytes.empty() && !server.Exiting()) {
        const size_t n = std::min(piece, bytes.size());
        framer.Feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
        server.Drain(framer);
    }
    return 0;
}
