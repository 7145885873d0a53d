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

// The file is held locked by another connection (another session of the same
// user, a tool): the same step may work once the lock is let go.
class StoreLockedError : public StoreError {
public:
    using StoreError::StoreError;
};

} // namespace Vorn::Core::RDPClient::XPO
