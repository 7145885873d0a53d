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
#include <vector>

namespace Vorn::Core::RDPClient::Data::Json {

// The request's ExpiryDate and TakenDate are carried, not used: they are read
// in any ISO 8601 form other writers use, and a value that still cannot be read
// is taken as null rather than failing the request; each such value adds a line
// to notes (for the log) when given. Dates of a reply are read exactly.
ToClientMessage ReadToClientMessage(std::string_view utf8, std::vector<std::string>* notes = nullptr);
ToServerMessage ReadToServerMessage(std::string_view utf8);

std::string Write(const ToServerMessage& message);
std::string Write(const ToClientMessage& message);

// The text a date-time takes inside the JSON string (ISO 8601, no quotes), for
// tools that show a record's fields.
QString DateText(const DateTime& value);

} // namespace Vorn::Core::RDPClient::Data::Json
