#include "messages/MessageJson.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>

namespace Vorn::Core::RDPClient::Data::Json {
namespace {

using nlohmann::json;

// ---- Writing ----------------------------------------------------------------
// Written by hand rather than through a json value: a reply carries megabytes of
// Base64, and building a DOM first would copy and re-escape all of it.

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

class Writer {
public:
    explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

    void Key(const char* name) {
        out_ += first_ ? "{\"" : ",\"";
        first_ = false;
        out_ += name;
        out_ += "\":";
    }
    void Null() { out_ += "null"; }
    void Bool(bool v) { out_ += v ? "true" : "false"; }
    void Int(std::int32_t v) { out_ += std::to_string(v); }

    void Text(const std::optional<QString>& v) {
        if (!v)
            return Null();
        // QString::toUtf8 turns lone surrogates into U+FFFD, so the output is always
        // valid UTF-8; non-ASCII characters go out as they are.
        const QByteArray utf8 = v->toUtf8();
        out_ += '"';
        for (const char ch : utf8) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\f':
                out_ += "\\f";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\r':
                out_ += "\\r";
                break;
            case '\t':
                out_ += "\\t";
                break;
            default:
                if (c < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out_ += "\\u00";
                    out_ += kHex[c >> 4];
                    out_ += kHex[c & 15];
                } else {
                    out_ += ch;
                }
            }
        }
        out_ += '"';
    }

    void Bytes(const std::optional<QByteArray>& v) {
        if (!v)
            return Null();
        const auto* in = reinterpret_cast<const unsigned char*>(v->constData());
        const std::size_t n = static_cast<std::size_t>(v->size());
        const std::size_t start = out_.size() + 1;
        out_.resize(start + (n + 2) / 3 * 4 + 1);
        out_[start - 1] = '"';
        char* o = out_.data() + start;
        std::size_t i = 0;
        for (; i + 3 <= n; i += 3) {
            const std::uint32_t w = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
            *o++ = kBase64[w >> 18];
            *o++ = kBase64[w >> 12 & 63];
            *o++ = kBase64[w >> 6 & 63];
            *o++ = kBase64[w & 63];
        }
        if (n - i == 1) {
            const std::uint32_t w = in[i] << 16;
            *o++ = kBase64[w >> 18];
            *o++ = kBase64[w >> 12 & 63];
            *o++ = '=';
            *o++ = '=';
        } else if (n - i == 2) {
            const std::uint32_t w = in[i] << 16 | in[i + 1] << 8;
            *o++ = kBase64[w >> 18];
            *o++ = kBase64[w >> 12 & 63];
            *o++ = kBase64[w >> 6 & 63];
            *o++ = '=';
        }
        *o = '"';
    }

    void Date(const std::optional<DateTime>& v) {
        if (!v)
            return Null();
        out_ += '"';
        out_ += v->ToIsoStdString();
        out_ += '"';
    }

    template <class E>
    void Enum(E v) {
        Int(static_cast<std::int32_t>(v));
    }
    template <class E>
    void Enum(const std::optional<E>& v) {
        if (!v)
            return Null();
        Enum(*v);
    }

    std::string Finish() {
        out_ += first_ ? "{}" : "}";
        return std::move(out_);
    }

private:
    std::string out_;
    bool first_ = true;
};

// ---- Reading ----------------------------------------------------------------

json Parse(std::string_view utf8, const char* record) {
    if (utf8.empty())
        throw MessageFormatError(std::string("The ") + record + " text is empty.");
    json document;
    try {
        // Strict: no comments (ignore_comments = false); trailing commas, NaN and
        // single quotes are never accepted by this parser; invalid UTF-8 is rejected.
        document = json::parse(utf8.begin(), utf8.end(), nullptr, /*allow_exceptions=*/true,
                               /*ignore_comments=*/false);
    } catch (const json::exception& e) {
        throw MessageFormatError(std::string("The ") + record + " is not valid JSON: " + e.what());
    }
    if (!document.is_object())
        throw MessageFormatError(std::string("The ") + record + " is not a JSON object.");
    return document;
}

// Reads the known keys of one object and leaves every other key alone.
class Reader {
public:
    Reader(const json& object, const char* record) : object_(object), record_(record) {}

    void Bool(const char* key, bool& field) const {
        if (const json* v = Find(key)) {
            if (!v->is_boolean())
                Fail(key, "must be true or false");
            field = v->get<bool>();
        }
    }

    void Int(const char* key, std::int32_t& field) const {
        if (const json* v = Find(key))
            field = Int32Of(key, *v);
    }

    template <class E>
    void Enum(const char* key, E& field) const {
        if (const json* v = Find(key))
            field = static_cast<E>(Int32Of(key, *v));
    }

    template <class E>
    void Enum(const char* key, std::optional<E>& field) const {
        if (const json* v = Find(key))
            field = v->is_null() ? std::nullopt : std::optional<E>(static_cast<E>(Int32Of(key, *v)));
    }

    void Text(const char* key, std::optional<QString>& field) const {
        if (const json* v = Find(key)) {
            if (v->is_null())
                field.reset();
            else if (v->is_string())
                field = QString::fromStdString(v->get_ref<const std::string&>());
            else
                Fail(key, "must be a string or null");
        }
    }

    void Bytes(const char* key, std::optional<QByteArray>& field) const {
        if (const json* v = Find(key)) {
            if (v->is_null()) {
                field.reset();
                return;
            }
            if (!v->is_string())
                Fail(key, "must be a Base64 string or null");
            const std::string& text = v->get_ref<const std::string&>();
            if (text.size() % 4 != 0)
                Fail(key, "is not valid Base64");
            auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                Fail(key, "is not valid Base64");
            field = std::move(decoded.decoded);
        }
    }

    void Date(const char* key, std::optional<DateTime>& field) const {
        if (const json* v = Find(key)) {
            if (v->is_null()) {
                field.reset();
                return;
            }
            if (!v->is_string())
                Fail(key, "must be a date-time string or null");
            auto parsed = DateTime::ParseIso(v->get_ref<const std::string&>());
            if (!parsed)
                Fail(key, "is not an ISO 8601 date-time");
            field = *parsed;
        }
    }

private:
    const json* Find(const char* key) const {
        // Exact, case-sensitive lookup: "clientname" is an unknown key, not ClientName.
        const auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    std::int32_t Int32Of(const char* key, const json& v) const {
        // Only numbers written as integers count: 7.0, 7e0 and "7" are refused, as
        // a .NET reader refuses them for an Int32.
        if (v.is_number_integer()) {
            if (v.is_number_unsigned()) {
                const auto u = v.get<std::uint64_t>();
                if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                    return static_cast<std::int32_t>(u);
            } else {
                const auto i = v.get<std::int64_t>();
                if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max())
                    return static_cast<std::int32_t>(i);
            }
            Fail(key, "is outside the 32-bit integer range");
        }
        if (v.is_null())
            Fail(key, "cannot be null");
        Fail(key, "must be a whole number");
    }

    [[noreturn]] void Fail(const char* key, const char* what) const {
        throw MessageFormatError(std::string("The ") + record_ + " key \"" + key + "\" " + what + ".");
    }

    const json& object_;
    const char* record_;
};

constexpr const char* kRequest = "request";
constexpr const char* kReply = "reply";

} // namespace

ToClientMessage ReadToClientMessage(std::string_view utf8) {
    const json document = Parse(utf8, kRequest);
    const Reader r(document, kRequest);
    ToClientMessage m;
    r.Bool("AutoIDExpiry", m.AutoIDExpiry);
    r.Text("ClientName", m.ClientName);
    r.Text("DriverName", m.DriverName);
    r.Date("ExpiryDate", m.ExpiryDate);
    r.Enum("IDExpiryType", m.IDExpiryType);
    r.Int("IDExpiryPeriod", m.IDExpiryPeriod);
    r.Enum("MessageType", m.MessageType);
    r.Date("TakenDate", m.TakenDate);
    r.Enum("SignaturePadType", m.SignaturePadType);
    return m;
}

ToServerMessage ReadToServerMessage(std::string_view utf8) {
    const json document = Parse(utf8, kReply);
    const Reader r(document, kReply);
    ToServerMessage m;
    r.Text("ClientName", m.ClientName);
    r.Bytes("Data", m.Data);
    r.Text("DriverName", m.DriverName);
    r.Date("ExpiryDate", m.ExpiryDate);
    r.Text("FileName", m.FileName);
    r.Enum("MessageType", m.MessageType);
    r.Text("ServerName", m.ServerName);
    r.Text("SignatureName", m.SignatureName);
    r.Date("TakenDate", m.TakenDate);
    return m;
}

std::string Write(const ToServerMessage& m) {
    const std::size_t payload = m.Data ? static_cast<std::size_t>(m.Data->size()) / 3 * 4 + 4 : 0;
    Writer w(payload + 512);
    w.Key("ClientName");
    w.Text(m.ClientName);
    w.Key("Data");
    w.Bytes(m.Data);
    w.Key("DriverName");
    w.Text(m.DriverName);
    w.Key("ExpiryDate");
    w.Date(m.ExpiryDate);
    w.Key("FileName");
    w.Text(m.FileName);
    w.Key("MessageType");
    w.Enum(m.MessageType);
    w.Key("ServerName");
    w.Text(m.ServerName);
    w.Key("SignatureName");
    w.Text(m.SignatureName);
    w.Key("TakenDate");
    w.Date(m.TakenDate);
    return w.Finish();
}

std::string Write(const ToClientMessage& m) {
    Writer w(512);
    w.Key("AutoIDExpiry");
    w.Bool(m.AutoIDExpiry);
    w.Key("ClientName");
    w.Text(m.ClientName);
    w.Key("DriverName");
    w.Text(m.DriverName);
    w.Key("ExpiryDate");
    w.Date(m.ExpiryDate);
    w.Key("IDExpiryType");
    w.Enum(m.IDExpiryType);
    w.Key("IDExpiryPeriod");
    w.Int(m.IDExpiryPeriod);
    w.Key("MessageType");
    w.Enum(m.MessageType);
    w.Key("TakenDate");
    w.Date(m.TakenDate);
    w.Key("SignaturePadType");
    w.Enum(m.SignaturePadType);
    return w.Finish();
}

} // namespace Vorn::Core::RDPClient::Data::Json
