#include "platform/padlink/SigString.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace Vorn::Platform::Pad {

namespace {
constexpr std::string_view kPrefix = "VSIG1:";

[[noreturn]] void Fail(const std::string& what) {
    throw std::invalid_argument("Not a signature string: " + what);
}

// Reads one integer at `pos`, leaving `pos` after it.
int ReadInt(std::string_view text, std::size_t& pos) {
    int value = 0;
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        Fail("a number at offset " + std::to_string(pos) + " has a sign '+'");
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end == first)
        Fail("expected a number at offset " + std::to_string(pos));
    pos += static_cast<std::size_t>(end - first);
    return value;
}

void Expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c)
        Fail(std::string("expected '") + c + "' at offset " + std::to_string(pos));
    ++pos;
}
} // namespace

std::string EncodeSigString(const SigData& sig) {
    std::string out(kPrefix);
    out += std::to_string(sig.xStart) + ',' + std::to_string(sig.xStop) + ',' + std::to_string(sig.yStart) +
           ',' + std::to_string(sig.yStop);
    for (const auto& stroke : sig.strokes) {
        if (stroke.empty())
            continue; // an empty stroke carries nothing and cannot be written back
        out += ';';
        for (std::size_t i = 0; i < stroke.size(); ++i) {
            if (i > 0)
                out += ' ';
            out += std::to_string(stroke[i].x()) + ',' + std::to_string(stroke[i].y());
        }
    }
    return out;
}

SigData DecodeSigString(const std::string& textIn) {
    const std::string_view text(textIn);
    if (!text.starts_with(kPrefix))
        Fail("it does not start with \"VSIG1:\"");
    std::size_t pos = kPrefix.size();
    SigData sig;
    sig.xStart = ReadInt(text, pos);
    Expect(text, pos, ',');
    sig.xStop = ReadInt(text, pos);
    Expect(text, pos, ',');
    sig.yStart = ReadInt(text, pos);
    Expect(text, pos, ',');
    sig.yStop = ReadInt(text, pos);
    while (pos < text.size()) {
        Expect(text, pos, ';');
        std::vector<QPoint> stroke;
        for (;;) {
            const int x = ReadInt(text, pos);
            Expect(text, pos, ',');
            const int y = ReadInt(text, pos);
            stroke.emplace_back(x, y);
            if (pos < text.size() && text[pos] == ' ') {
                ++pos;
                continue;
            }
            break;
        }
        sig.strokes.push_back(std::move(stroke));
    }
    return sig;
}

} // namespace Vorn::Platform::Pad
