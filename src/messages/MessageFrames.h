#pragma once
// What travels on the channel. A request is one gzip stream of the JSON of a
// ToClientMessage, with no prefix. A reply frame is N, the gzip length, as four
// little-endian bytes (signed 32-bit), then one gzip stream of the JSON of a
// ToServerMessage.

// The JSON reader/writer and its error type come with it: whoever frames a
// message usually needs them as well.
#include "messages/MessageJson.h"
#include "messages/ToClientMessage.h"
#include "messages/ToServerMessage.h"

#include <QByteArray>
#include <QByteArrayView>

#include <string>
#include <vector>

namespace Vorn::Core::RDPClient {

// The JSON is made and gzipped a part at a time: a picture's Base64 and the
// JSON text never exist whole, so the frame adds about its own size.
QByteArray BuildReplyFrame(const Data::ToServerMessage& reply);
// Checks the prefix against the frame's size; throws MessageFormatError or GzipError.
Data::ToServerMessage ParseReplyFrame(QByteArrayView frame);

QByteArray EncodeRequest(const Data::ToClientMessage& request);
// Gunzips with the request cap, then reads the JSON; throws MessageFormatError or GzipError.
// notes: what was read leniently (see ReadToClientMessage), for the log.
Data::ToClientMessage DecodeRequest(QByteArrayView message, std::vector<std::string>* notes = nullptr);

} // namespace Vorn::Core::RDPClient
