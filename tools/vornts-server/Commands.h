#pragma once
// The peer's command language: one command a line, from a script file, the
// command line or the interactive prompt. Parsing is kept apart from running so
// that the grammar can be tested without a connection.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Vorn::Tools::Server {

// What a request command asks for; turned into a request by EncodeRequest().
struct RequestSpec {
    int messageType = 0;
    std::optional<std::string> clientName; // to=NAME; otherwise the session's default
    std::optional<std::string> driverName;
    bool autoExpiry = false;
    int expiryPeriod = 0;
    std::optional<int> expiryType;
    std::optional<int> signaturePadType;
    std::size_t padTo = 0; // pad=BYTES: filler until the request is at least this long on the wire
};

struct Command {
    enum class Kind {
        Empty,
        Request,    // startup, clear, cancel, signature, id, attachment, driverid, type
        Json,       // json TEXT: the text gzipped, nothing added
        Raw,        // raw FILE: the file's bytes as one message, unchanged
        Client,     // client NAME | client default
        Wait,       // wait [SECONDS]: the next reply
        Quiet,      // quiet SECONDS: no reply may come meanwhile
        Connect,    // connect [SECONDS]: a client joins the channel
        Disconnect, // drop the client
        Sleep,      // sleep SECONDS
        Status,
        Help,
        Quit,
    };
    Kind kind = Kind::Empty;
    RequestSpec request;
    std::string text;        // json text, raw file name, client name
    double seconds = 0;      // wait, quiet, connect, sleep
    bool useDefault = false; // client default
};

// Throws std::invalid_argument with a message a user can act on.
Command ParseCommand(const std::string& line);

// The help text of the command language.
const char* CommandHelp();

// Name of a request or reply code ("Startup", "SendSignature"), or "" when it names none.
std::string MessageTypeName(int code);

} // namespace Vorn::Tools::Server
