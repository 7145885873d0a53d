// The date-time readers on any text: a date or a format failure.
#include "messages/DateTime.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Vorn::Core::RDPClient::Data::DateTime;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)DateTime::ParseIso8601(text);
    } catch (const std::exception&) {
    }
    try {
        (void)DateTime::ParseIso8601Lenient(text);
    } catch (const std::exception&) {
    }
    return 0;
}
