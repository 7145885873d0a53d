#pragma once
// What goes on the channel: a request is one gzip stream of its JSON; a reply is
// a 4-byte little-endian signed length N followed by N bytes of gzip stream.

#include "messages/ToClientMessage.h"
#include "messages/ToServerMessage.h"

#include <QByteArray>
#include <QByteArrayView>

namespace Vorn::Core::RDPClient::Data {

// Throws MessageFormatError when the record cannot be written or the frame would
// pass the int32 length.
QByteArray BuildReplyFrame(const ToServerMessage& message);

// Checks that the prefix matches the bytes that follow; throws MessageFormatError
// (framing, JSON) or Helpers::Gzip::GzipError (gzip).
ToServerMessage ParseReplyFrame(QByteArrayView frame);

// A request as the terminal server sends it: gzip of the JSON, no prefix.
QByteArray EncodeRequest(const ToClientMessage& message);
// Inflates with kMaxDecompressedRequestBytes as the cap, then reads the record.
ToClientMessage DecodeRequest(QByteArrayView bytes);

} // namespace Vorn::Core::RDPClient::Data
