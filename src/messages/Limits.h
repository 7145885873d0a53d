#pragma once
// Caps on what a peer can make us allocate. Requests are small JSON records
// (a few hundred bytes); these leave plenty of room and nothing more.

#include <QtGlobal>

namespace Vorn::Core::RDPClient::Data {

// The most a First or Only chunk may announce as the message's total length.
inline constexpr qsizetype kMaxRequestBytes = 4 * 1024 * 1024;
// The most a request may inflate to.
inline constexpr qsizetype kMaxDecompressedRequestBytes = 4 * 1024 * 1024;
// The most a reply may inflate to when the peer tool or a test reads one back.
// Replies carry whole document images as Base64, so this one is generous.
inline constexpr qsizetype kMaxDecompressedReplyBytes = 512 * 1024 * 1024;

} // namespace Vorn::Core::RDPClient::Data
