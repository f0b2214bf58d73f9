// JSON in the program's one written form, and strict field decoding.
//
// Written form: compact; "<", ">", "&" (and U+2028/U+2029) escaped as \uXXXX,
// other non-ASCII as UTF-8; numbers in the shortest form that reads back
// exactly, without a fraction when there is none; objects in the order the
// value holds them (json sorts its keys, ordered_json keeps insertion order).
//
// Decoding: a value of the wrong type fails the whole decode, a fraction for
// an integer field too; missing or null leaves the zero value; unknown keys
// are ignored.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dv {

using Json = nlohmann::json;                 // objects with sorted keys (maps)
using OrderedJson = nlohmann::ordered_json;  // objects in declaration order (records)

std::string encodeJson(const Json& v);
std::string encodeJson(const OrderedJson& v);

// The same written form, appended piece by piece to a text, for replies
// written straight into their body without building a value first.
void appendJsonString(std::string& out, std::string_view s);
void appendJsonNumber(std::string& out, double d);

// Parses text; nullopt when it is not exactly one JSON value.
std::optional<OrderedJson> parseJson(std::string_view text);

// Walks the members of an object and hands each known key to its field.
// Fails (false) when `v` is neither an object nor null, or a field refuses its
// value. With caseInsensitive, "DIR" fills the field "dir" too.
class FieldDecoder {
public:
    explicit FieldDecoder(bool caseInsensitive = false) : ci_(caseInsensitive) {}
    FieldDecoder& text(const char* key, std::string& out);
    FieldDecoder& integer(const char* key, std::int64_t& out);
    FieldDecoder& number(const char* key, double& out);
    FieldDecoder& custom(const char* key, std::function<bool(const OrderedJson&)> fn);
    bool decode(const OrderedJson& v) const;

private:
    struct Field {
        std::string key;
        std::function<bool(const OrderedJson&)> set;
    };
    bool ci_;
    std::vector<Field> fields_;
};

}  // namespace dv
