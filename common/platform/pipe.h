// The player's pipe: a Unix-domain SOCK_SEQPACKET socket named KTUN in the
// user's pipe directory ($XDG_RUNTIME_DIR/pipe/, else /tmp/pipe-<uid>/). The
// directory must belong to the user and be closed to group and others, or
// neither side uses it. One query = connect, send the request as one message,
// receive one reply message, close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shorttext.h"

namespace platform::pipe {

inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t notFound = 3;        // no player listening
inline constexpr std::uint32_t timedOut = 121;      // no connection or reply in time
inline constexpr std::uint32_t overflow = 234;      // reply longer than 255 bytes
inline constexpr std::uint32_t brokenPipe = 109;    // ended without a reply
inline constexpr std::uint32_t otherFailure = 31;   // anything else

struct CallResult {
    std::uint32_t code = otherFailure;
    ShortText reply;  // meaningful when code is ok
};

// The socket's path for a pipe name such as "\PIPE\KTUN" (its last part names
// the socket), or empty when the directory is not safe to use.
[[nodiscard]] std::string socketPath(std::string_view pipeName);

// One transaction with a time-out.
[[nodiscard]] CallResult call(std::string_view pipeName, std::string_view request, std::uint32_t timeoutMs);

}  // namespace platform::pipe
