#pragma once
// The JSON form of both records: one object, every key written in declaration
// order, null for an absent value, enumerations as numbers, bytes as Base64,
// date-times in ISO 8601. The reader is strict RFC 8259 (no comments, no
// trailing commas), matches keys case-sensitively and skips unknown keys.

#include "messages/MessageFormatError.h"
#include "messages/ToClientMessage.h"
#include "messages/ToServerMessage.h"

#include <string>
#include <string_view>

namespace Vorn::Core::RDPClient::Data::Json {

ToClientMessage ReadToClientMessage(std::string_view utf8);
ToServerMessage ReadToServerMessage(std::string_view utf8);

std::string Write(const ToServerMessage& message);
std::string Write(const ToClientMessage& message);

// The text a date-time takes inside the JSON string (ISO 8601, no quotes), for
// tools that show a record's fields.
QString DateText(const DateTime& value);

} // namespace Vorn::Core::RDPClient::Data::Json
