#pragma once
// Requests and replies in the channel's own message model: requests are built as
// records and written by the plug-in's codec, replies are read by it, so this
// peer and the plug-in cannot drift apart on the wire format.

#include "Commands.h"

#include <QByteArray>

#include <string>

namespace Vorn::Tools::Server {

// The wire form of a request (gzip of its JSON, no prefix). clientName is used
// when the request names none.
QByteArray EncodeRequest(const RequestSpec& spec, const std::string& clientName);

// gzip of the text as it stands: for requests typed as JSON.
QByteArray GzipText(const std::string& text);

struct DecodedReply {
    bool ok = false;
    int messageType = 0;
    std::string summary; // one line: type, fields, data size; or the decode failure
    QByteArray data;     // the Data field
};

// Reads one reply frame as it came off the channel (length prefix and gzip JSON).
DecodedReply DecodeReply(const QByteArray& frame);

} // namespace Vorn::Tools::Server
