#pragma once
// The one error type of the settings store. Every failure of opening, finding or
// committing reaches the caller as a StoreError with a message a user can read;
// the callers show it in a message box.
#include <stdexcept>
#include <string>

namespace Vorn::Core::RDPClient::XPO {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace Vorn::Core::RDPClient::XPO
