#pragma once
#include <stdexcept>
#include <string>

namespace Vorn::Core::RDPClient::Data {

// A message that cannot be read: bad JSON, a wrong kind of value, a bad date.
class MessageFormatError : public std::runtime_error {
public:
    explicit MessageFormatError(const std::string& what) : std::runtime_error(what) {}
};

} // namespace Vorn::Core::RDPClient::Data
