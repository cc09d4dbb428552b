/*
 * Single-bit masks for the 16-bit flags_ word: code sets them with |=, tests them with & and
 * clears them with &= ~, so no two may share a bit.
 */
#pragma once
// The bits of LoopSocket's state word, shared by its source files; not for other code.

#include <cstdint>

namespace trevlin::loop_socket_flags {

inline constexpr std::uint16_t kEnablePreBuffering = 0x0001;
inline constexpr std::uint16_t kDidStartConnect = 0x0002;
inline constexpr std::uint16_t kDidCompleteOpenForRead = 0x0004;
inline constexpr std::uint16_t kDidCompleteOpenForWrite = 0x0008;
// Goes up when a TLS packet becomes the current read; TLS starts only once the write bit below is
// up too.
inline constexpr std::uint16_t kStartingReadTLS = 0x0010;
inline constexpr std::uint16_t kStartingWriteTLS = 0x0020;
inline constexpr std::uint16_t kForbidReadsWrites = 0x0040;
inline constexpr std::uint16_t kDisconnectAfterReads = 0x0080;
inline constexpr std::uint16_t kDisconnectAfterWrites = 0x0100;
inline constexpr std::uint16_t kClosingWithError = 0x0200;
inline constexpr std::uint16_t kDequeueReadScheduled = 0x0400;
inline constexpr std::uint16_t kDequeueWriteScheduled = 0x0800;
inline constexpr std::uint16_t kSocketHasBytesAvailable = 0x2000;

} // namespace trevlin::loop_socket_flags
