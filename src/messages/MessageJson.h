#pragma once
// The JSON form of both records. One object, UTF-8, no indentation, no BOM; the
// writer writes every key in declaration order with null for an absent value.
// The reader is strict RFC 8259 and checks the JSON kind of every known key.

#include "messages/ToClientMessage.h"
#include "messages/ToServerMessage.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace Vorn::Core::RDPClient::Data {

// A record could not be read (or, rarely, written). The message says which key
// and why, and is shown to the user as it is.
class MessageFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace Json {

ToClientMessage ReadToClientMessage(std::string_view utf8);
std::string Write(const ToServerMessage& message);

// The other direction, for the terminal-server peer tool and tests.
std::string Write(const ToClientMessage& message);
ToServerMessage ReadToServerMessage(std::string_view utf8);

} // namespace Json
} // namespace Vorn::Core::RDPClient::Data
