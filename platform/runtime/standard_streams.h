// Standard streams a process can rely on, whatever descriptors it was started with.
#pragma once

namespace platform {

// To be called first thing in main, before anything opens a descriptor. Every one of descriptors 0, 1 and 2
// that is closed is opened on /dev/null, so that the next socket or file cannot take its number and receive
// what was meant for a standard stream (a log line written into a service's socket). SIGPIPE is ignored, so
// that a standard stream whose reader is gone gives EPIPE to the write instead of ending the process; sockets
// already write with MSG_NOSIGNAL. Two system calls when all three are open. Never fails: when /dev/null
// cannot be opened, a descriptor that refers to no file (writes fail with EBADF) holds the number instead;
// when even that fails, the number stays closed.
void secureStandardStreams() noexcept;

} // namespace platform
