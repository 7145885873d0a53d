// The peer's command language: what each line turns into, and the lines it
// must refuse with a message instead of sending something unintended.

#include "Commands.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Vorn::Tools::Server;
using K = Command::Kind;

TEST(PeerCommands, RequestLinesBecomeTheRequestsTheyName) {
    struct Case {
        const char* line;
        int type;
        // An empty optional equals only another empty one, so {} demands that the parser left the
        // field unset, not that it stored 0 or an empty string.
        std::optional<int> pad;
        std::optional<std::string> driver;
        int period;
        // Unit words and digits end up as the same code: "m" gives 2, "years" gives 3 and a
        // literal "1" stays 1.
        std::optional<int> unit;
        bool autoExpiry;
    };
    // A bare "signature" must give pad 2, just as "signature 2" does, while the other requests
    // leave the pad unset. Quotes keep "Ann Lee" one argument, so the 3 after it is still read as
    // the period.
    const Case cases[] = {
        {"startup", 7, {}, {}, 0, {}, false},
        {"  clear  ", 5, {}, {}, 0, {}, false},
        {"cancel", 6, {}, {}, 0, {}, false},
        {"signature", 4, 2, {}, 0, {}, false},
        {"signature 1", 4, 1, {}, 0, {}, false},
        {"signature 2", 4, 2, {}, 0, {}, false},
        {"attachment", 2, {}, {}, 0, {}, false},
        {"id", 1, {}, {}, 0, {}, false},
        {"id 5 years auto", 1, {}, {}, 5, 3, true},
        {"driverid \"Ann Lee\" 3 m", 3, {}, "Ann Lee", 3, 2, false},
        {"driverid Bob 10 1", 3, {}, "Bob", 10, 1, false},
        {"type 8", 8, {}, {}, 0, {}, false},
        {"type 0", 0, {}, {}, 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Command cmd = ParseCommand(c.line);
        // A wrong kind ends the whole test here, leaving later rows unchecked; the EXPECT lines
        // below let the loop go on.
        ASSERT_EQ(cmd.kind, K::Request);
        EXPECT_EQ(cmd.request.messageType, c.type);
        EXPECT_EQ(cmd.request.signaturePadType, c.pad);
        EXPECT_EQ(cmd.request.driverName, c.driver);
        EXPECT_EQ(cmd.request.expiryPeriod, c.period);
        EXPECT_EQ(cmd.request.expiryType, c.unit);
        EXPECT_EQ(cmd.request.autoExpiry, c.autoExpiry);
        // No row uses to= or pad=, so both must keep their defaults.
        EXPECT_FALSE(cmd.request.clientName.has_value());
        EXPECT_EQ(cmd.request.padTo, 0u);
    }
}

TEST(PeerCommands, OptionsAddressAnotherWorkstationAndPadTheRequest) {
    // The option stands before the positional 2, which must still be taken as the pad type.
    const Command cmd = ParseCommand("signature to=ELSEWHERE 2 pad=150000");
    ASSERT_EQ(cmd.kind, K::Request);
    EXPECT_EQ(cmd.request.clientName, "ELSEWHERE");
    EXPECT_EQ(cmd.request.padTo, 150000u);
    EXPECT_EQ(cmd.request.signaturePadType, 2);
}

TEST(PeerCommands, SessionLines) {
    EXPECT_EQ(ParseCommand("").kind, K::Empty);
    EXPECT_EQ(ParseCommand("   # a comment").kind, K::Empty);
    EXPECT_EQ(ParseCommand("quit").kind, K::Quit);
    EXPECT_EQ(ParseCommand("disconnect").kind, K::Disconnect);

    const Command wait = ParseCommand("wait 2.5");
    EXPECT_EQ(wait.kind, K::Wait);
    EXPECT_DOUBLE_EQ(wait.seconds, 2.5);
    // Without a number, connect falls back to 60 seconds.
    EXPECT_DOUBLE_EQ(ParseCommand("connect").seconds, 60);

    const Command client = ParseCommand("client default");
    EXPECT_EQ(client.kind, K::Client);
    EXPECT_TRUE(client.useDefault);
    EXPECT_FALSE(ParseCommand("client WS-7").useDefault);

    // JSON text is kept byte for byte, blanks and quotes included.
    const Command json = ParseCommand("json  {\"MessageType\": 7, \"ClientName\": \"a b\"}\r");
    EXPECT_EQ(json.kind, K::Json);
    // Both blanks after the keyword and the trailing carriage return are gone; only the text
    // between them is kept.
    EXPECT_EQ(json.text, "{\"MessageType\": 7, \"ClientName\": \"a b\"}");

    const Command raw = ParseCommand("raw \"/tmp/a file.bin\"");
    EXPECT_EQ(raw.kind, K::Raw);
    // The quotes are stripped and the blank inside them does not split the path.
    EXPECT_EQ(raw.text, "/tmp/a file.bin");
}

TEST(PeerCommands, MalformedLinesAreRefused) {
    // Unlike connect, quiet has no default duration, so it is refused when bare.
    const char* bad[] = {
        "fly",                // unknown command
        "startup now",        // stray argument
        "signature x",        // pad model not a number
        "id 5",               // period without a unit
        "id 5 fortnights",    // unknown unit
        "id 5 days later",    // only "auto" may follow
        "driverid",           // name missing
        "type",               // code missing
        "type 7x",            // trailing junk
        "startup colour=red", // unknown option
        "startup pad=-1",     // negative pad would wrap
        "wait -1",
        "wait soon",
        "quiet",
        "json",
        "raw \"unterminated",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        // Another exception type, such as std::out_of_range, would fail the check, as it does not
        // derive from std::invalid_argument.
        EXPECT_THROW(ParseCommand(line), std::invalid_argument);
    }
}
