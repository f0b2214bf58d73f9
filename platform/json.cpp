/*
 * Writes nlohmann values into a string through a recursive walk, with its own string escaping and
 * double formatting, and parses text without exceptions. FieldDecoder gathers key-to-setter
 * entries through chained calls. decode then walks an object's members and hands each matching
 * non-null value to its setter, stopping at the first refusal.
 */
#include "platform/json.h"

#include <charconv>
#include <cmath>

#include "platform/text.h"

namespace dv {
namespace {

void writeString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '<': case '>': case '&':
            out += "\\u00";
            appendHex(out, c);
            continue;
        default: break;
        }
        // Other control bytes below 0x20 are escaped the same way; bytes from 0x80 up pass through
        // as UTF-8, apart from the two separators.
        if (c < 0x20) {
            out += "\\u00";
            appendHex(out, c);
        } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xa8 || static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
            // Line and paragraph separators break script parsers that embed JSON.
            out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void writeDouble(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    double a = std::fabs(d);
    // Magnitudes in [1e-6, 1e21) and zero use fixed notation with the shortest digits that read
    // back exactly, so 3.0 gives 3 and 0.5 gives 0.5. Others use scientific, e.g. 1e-7 gives 1e-07
    // before the trim.
    bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
    auto r = std::to_chars(buf, buf + sizeof buf, d, sci ? std::chars_format::scientific : std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (sci) {
        // "1e-07" -> "1e-7": no padded exponent.
        size_t e = s.find('e');
        // Removes one zero only when one follows the exponent's sign and more digits follow it:
        // 1e-07 becomes 1e-7, while 1e+21 stays as it is.
        if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0' && s.size() - e > 3) s.erase(e + 2, 1);
    }
    out += s;
}

// Templated so that Json and OrderedJson share one writer; object members come out in the value's
// own iteration order.
template <class J>
void writeValue(std::string& out, const J& v) {
    switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: writeDouble(out, v.template get<double>()); break;
    case nlohmann::json::value_t::string: writeString(out, v.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ',';
            first = false;
            writeValue(out, e);
        }
        out += ']';
        break;
    }
    case nlohmann::json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ',';
            first = false;
            writeString(out, it.key());
            out += ':';
            writeValue(out, it.value());
        }
        out += '}';
        break;
    }
    default: out += "null"; break;
    }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) { writeString(out, s); }
void appendJsonNumber(std::string& out, double d) { writeDouble(out, d); }

std::string encodeJson(const Json& v) {
    std::string out;
    writeValue(out, v);
    return out;
}

std::string encodeJson(const OrderedJson& v) {
    std::string out;
    writeValue(out, v);
    return out;
}

std::optional<OrderedJson> parseJson(std::string_view text) {
    // With exceptions off, malformed input or text left after the one value gives a discarded
    // value instead of a throw.
    OrderedJson v = OrderedJson::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

FieldDecoder& FieldDecoder::text(const char* key, std::string& out) {
    // The setter keeps a reference to out, so every target must outlive each decode call.
    fields_.push_back({key, [&out](const OrderedJson& j) {
                           if (!j.is_string()) return false;
                           out = j.get<std::string>();
                           return true;
                       }});
    return *this;
}

FieldDecoder& FieldDecoder::integer(const char* key, std::int64_t& out) {
    fields_.push_back({key, [&out](const OrderedJson& j) {
                           // The parser stores non-negative integers as unsigned, so those take
                           // the second branch and are refused above INT64_MAX, e.g.
                           // 9223372036854775808.
                           if (j.is_number_integer() && !j.is_number_unsigned()) {
                               out = j.get<std::int64_t>();
                               return true;
                           }
                           if (j.is_number_unsigned()) {
                               auto u = j.get<std::uint64_t>();
                               if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
                               out = static_cast<std::int64_t>(u);
                               return true;
                           }
                           return false;  // a fraction, text or anything else
                       }});
    return *this;
}

FieldDecoder& FieldDecoder::number(const char* key, double& out) {
    fields_.push_back({key, [&out](const OrderedJson& j) {
                           // Integers are accepted and converted to double; text such as "1" is
                           // refused.
                           if (!j.is_number()) return false;
                           out = j.get<double>();
                           return true;
                       }});
    return *this;
}

FieldDecoder& FieldDecoder::custom(const char* key, std::function<bool(const OrderedJson&)> fn) {
    fields_.push_back({key, std::move(fn)});
    return *this;
}

bool FieldDecoder::decode(const OrderedJson& v) const {
    // A null value succeeds and leaves every target untouched.
    if (v.is_null()) return true;
    if (!v.is_object()) return false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const Field* match = nullptr;
        for (const auto& f : fields_) {
            if (f.key == it.key()) {
                match = &f;
                break;
            }
        }
        // The exact search runs first, so an exact key wins over a case variant; folding is tried
        // only when ci_ is set.
        if (!match && ci_)
            for (const auto& f : fields_)
                if (equalFoldAscii(f.key, it.key())) {
                    match = &f;
                    break;
                }
        // Unknown keys and nulls leave their targets alone. After a refusal, targets written by
        // earlier members keep their new values.
        if (!match || it.value().is_null()) continue;
        if (!match->set(it.value())) return false;
    }
    return true;
}

}  // namespace dv
