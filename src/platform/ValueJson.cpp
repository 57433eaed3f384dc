// SPDX-License-Identifier: MIT
#include "ValueJson.h"

#include "Base64Alphabet.h"
#include "HexDigits.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

// Turns Values into JSON text and back, and holds the base64 conversion that byte values need.
// write() walks the value recursively through writeValue(), appending to one string. parse() runs
// a recursive-descent Parser whose methods share the text, the read position and the first error;
// each leaves the position just after what it has read, and a failure travels up as nullopt.
// Writer and parser must agree on the tags, the doubled "$" and the form of doubles, so a change
// to one side needs the matching change on the other.
constexpr char DataTag[] = "$data";
constexpr char DoubleTag[] = "$double";
// Nesting beyond this is refused rather than risking the stack.
constexpr int MaximumDepth = 200;

void writeString(std::string& out, std::string_view s) {
    out.push_back('"');
    // The unsigned type matters: as negative chars, UTF-8 bytes from 0x80 up would pass the c <
    // 0x20 test below and be escaped one by one.
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
}

// Appends v at the current end of out, with no newline before or after it. indent is the nesting
// level of the line v starts on; members go one level deeper, at two spaces a level, and the
// closing bracket returns to indent.
void writeValue(std::string& out, const Value& v, int indent) {
    auto newline = [&](int level) {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    switch (v.type()) {
    case Value::Type::Null:
        out += "null";
        break;
    case Value::Type::Bool:
        out += *v.boolValue() ? "true" : "false";
        break;
    case Value::Type::Int:
        out += std::to_string(*v.intValue());
        break;
    case Value::Type::Double: {
        double d = *v.doubleValue();
        if (std::isnan(d) || std::isinf(d)) {
            out += "{\"$double\": \"";
            out += std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
            out += "\"}";
            break;
        }
        char buf[40];
        // Seventeen significant digits are enough for strtod() to give back the same double.
        std::snprintf(buf, sizeof buf, "%.17g", d);
        std::string text(buf);
        // A whole number such as 3.0 prints as "3", which the parser would read as an integer, so
        // it becomes "3.0". Text such as "1e+300" already shows that it is a double.
        if (text.find_first_of(".eE") == std::string::npos)
            text += ".0";
        out += text;
        break;
    }
    case Value::Type::String:
        writeString(out, *v.string());
        break;
    case Value::Type::Data:
        out += "{\"$data\": \"";
        out += ValueJson::base64Encode(*v.data());
        out += "\"}";
        break;
    case Value::Type::Array: {
        const auto& a = *v.array();
        if (a.empty()) {
            out += "[]";
            break;
        }
        out.push_back('[');
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i)
                out.push_back(',');
            newline(indent + 1);
            writeValue(out, a[i], indent + 1);
        }
        newline(indent);
        out.push_back(']');
        break;
    }
    case Value::Type::Dictionary: {
        const auto& d = *v.dictionary();
        if (d.empty()) {
            out += "{}";
            break;
        }
        out.push_back('{');
        bool first = true;
        // The map iterates in key order, so equal dictionaries give the same text whatever order
        // they were filled in.
        for (const auto& [key, value] : d) {
            if (!first)
                out.push_back(',');
            first = false;
            newline(indent + 1);
            // A real key "$data" goes out as "$$data"; written as it stands, it would make the
            // parser take the object for a bytes value.
            writeString(out, !key.empty() && key[0] == '$' ? "$" + key : key);
            out += ": ";
            writeValue(out, value, indent + 1);
        }
        newline(indent);
        out.push_back('}');
        break;
    }
    }
}

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    // Accepts exactly one value with optional white space around it. For "1 2" the value is read,
    // but the "2" left at offset 2 makes the whole parse fail.
    std::optional<Value> parseDocument() {
        std::optional<Value> v = parseValue(0);
        if (!v)
            return std::nullopt;
        skipSpace();
        if (m_pos != m_text.size())
            return fail("unexpected text after the value");
        return v;
    }

    // Meaningful only after a failed parse; before that the message is empty.
    std::string error() const { return m_error + " at offset " + std::to_string(m_errorPos); }

private:
    // Keeps the first error only. The innermost method fails first and knows the most exact cause,
    // so a later fail() on the way out cannot hide it. Returning nullopt_t lets methods with
    // different optional types return the result directly.
    std::nullopt_t fail(const char* what) {
        if (m_error.empty()) {
            m_error = what;
            m_errorPos = m_pos;
        }
        return std::nullopt;
    }

    void skipSpace() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\n' ||
                                         m_text[m_pos] == '\r' || m_text[m_pos] == '\t'))
            ++m_pos;
    }

    // Advances only on a full match. Near the end of the text substr() gives a shorter piece,
    // which simply compares unequal. What follows the word is left to the caller: "nullx" matches
    // here and then fails on the "x".
    bool consume(std::string_view word) {
        if (m_text.substr(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }

    // depth counts the arrays and objects around this value. It is checked before anything is
    // read, so each level of recursion passes through this limit.
    std::optional<Value> parseValue(int depth) {
        if (depth > MaximumDepth)
            return fail("nested too deeply");
        skipSpace();
        if (m_pos >= m_text.size())
            return fail("unexpected end");
        char c = m_text[m_pos];
        // The first character picks the method but is not consumed; parseObject(), parseArray()
        // and parseString() step over it themselves.
        if (c == '{')
            return parseObject(depth);
        if (c == '[')
            return parseArray(depth);
        if (c == '"') {
            std::optional<std::string> s = parseString();
            if (!s)
                return std::nullopt;
            return Value(std::move(*s));
        }
        if (consume("null"))
            return Value();
        if (consume("true"))
            return Value(true);
        if (consume("false"))
            return Value(false);
        if (c == '-' || (c >= '0' && c <= '9'))
            return parseNumber();
        return fail("unexpected character");
    }

    // Collects the characters that could belong to a number, then lets strtoll() or strtod() judge
    // them by whether they use up all the text. "1.2.3" is collected whole, but strtod() stops
    // after "1.2", so it is refused.
    std::optional<Value> parseNumber() {
        const std::size_t start = m_pos;
        bool isDouble = false;
        if (m_text[m_pos] == '-')
            ++m_pos;
        // Marks the place after an optional minus, so a lone "-" is caught below as having no
        // digits.
        const std::size_t digits = m_pos;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c >= '0' && c <= '9') {
                ++m_pos;
            } else if (c == '.' || c == 'e' || c == 'E' || ((c == '+' || c == '-') && isDouble)) {
                isDouble = true;
                ++m_pos;
            } else {
                break;
            }
        }
        if (m_pos == digits)
            return fail("malformed number");
        // The C functions need a terminated string, which a view into the larger text does not
        // provide.
        std::string text(m_text.substr(start, m_pos - start));
        char* end = nullptr;
        errno = 0;
        if (!isDouble) {
            // 9223372036854775807 still fits and stays an integer; one more sets errno and goes on
            // to strtod() below.
            long long i = std::strtoll(text.c_str(), &end, 10);
            if (errno == 0 && end == text.c_str() + text.size())
                return Value(static_cast<std::int64_t>(i));
            errno = 0; // out of range: keep it as a double
        }
        double d = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size())
            return fail("malformed number");
        return Value(d);
    }

    // Writes a code point as one to four UTF-8 bytes: the lead byte carries the top bits and each
    // following byte six more. U+00E9 becomes C3 A9, and U+20AC becomes E2 82 AC.
    static void appendUtf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    std::optional<std::uint32_t> parseHex4() {
        if (m_pos + 4 > m_text.size())
            return fail("short \\u escape");
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex::valueOf(m_text[m_pos++]);
            if (digit < 0)
                return fail("bad \\u escape");
            v = (v << 4) | static_cast<std::uint32_t>(digit);
        }
        return v;
    }

    // Called with m_pos on the opening quote; returns the decoded content with m_pos after the
    // closing one. Bytes outside escapes are copied unchanged, so UTF-8 text passes through as it
    // is.
    std::optional<std::string> parseString() {
        ++m_pos; // opening quote
        std::string out;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == '"')
                return out;
            // Without the cast, bytes from 0x80 up could be negative and would be refused as
            // control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character in string");
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            // A backslash as the very last character leaves the loop and ends as an unterminated
            // string.
            if (m_pos >= m_text.size())
                break;
            char e = m_text[m_pos++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                std::optional<std::uint32_t> cp = parseHex4();
                if (!cp)
                    return std::nullopt;
                if (*cp >= 0xD800 && *cp < 0xDC00 && m_text.substr(m_pos, 2) == "\\u") {
                    m_pos += 2;
                    std::optional<std::uint32_t> low = parseHex4();
                    if (!low || *low < 0xDC00 || *low >= 0xE000)
                        return fail("bad surrogate pair");
                    *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                }
                appendUtf8(out, *cp);
                break;
            }
            default:
                return fail("bad escape");
            }
        }
        return fail("unterminated string");
    }

    // The empty array is handled before the loop because the loop expects a value after "[" and
    // after each comma. This also makes "[1,]" an error: parseValue() meets the "]" and refuses
    // it.
    std::optional<Value> parseArray(int depth) {
        ++m_pos;
        Value::Array array;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return Value(std::move(array));
        }
        for (;;) {
            std::optional<Value> v = parseValue(depth + 1);
            if (!v)
                return std::nullopt;
            array.push_back(std::move(*v));
            skipSpace();
            if (m_pos >= m_text.size())
                return fail("unterminated array");
            char c = m_text[m_pos++];
            if (c == ']')
                return Value(std::move(array));
            if (c != ',')
                return fail("expected , or ]");
        }
    }

    // Collects all members into dict first and decides only after the closing brace whether the
    // object is a plain dictionary or a tagged bytes or double value, since further keys may
    // follow the tag.
    std::optional<Value> parseObject(int depth) {
        ++m_pos;
        Value::Dictionary dict;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return Value(std::move(dict));
        }
        bool tagged = false; // a single "$data"/"$double" member
        std::string tag;
        for (;;) {
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"')
                return fail("expected a key");
            std::optional<std::string> key = parseString();
            if (!key)
                return std::nullopt;
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                return fail("expected :");
            ++m_pos;
            std::optional<Value> v = parseValue(depth + 1);
            if (!v)
                return std::nullopt;
            // Undoes the writer's key escape. "$$data" loses one "$" and is stored as the plain
            // key "$data" without setting tagged, "$data" itself marks a tagged value, and a key
            // such as "$x" is refused.
            if (!key->empty() && (*key)[0] == '$') {
                if (key->size() > 1 && (*key)[1] == '$') {
                    key->erase(0, 1);
                } else if (*key == DataTag || *key == DoubleTag) {
                    tagged = true;
                    // The tag is copied here because the key is moved into the dictionary just
                    // below.
                    tag = *key;
                } else {
                    return fail("unknown $ key");
                }
            }
            // emplace() leaves an existing entry alone and reports it, so a repeated key is an
            // error and neither value silently wins. The test runs on the unescaped key.
            if (!dict.emplace(std::move(*key), std::move(*v)).second)
                return fail("duplicate key");
            skipSpace();
            if (m_pos >= m_text.size())
                return fail("unterminated object");
            char c = m_text[m_pos++];
            if (c == '}')
                break;
            if (c != ',')
                return fail("expected , or }");
        }
        if (!tagged)
            return Value(std::move(dict));
        // A tag must stand alone: {"$data": "", "a": 1} is refused, as the other member would be
        // lost in the conversion.
        if (dict.size() != 1)
            return fail("tagged value with other keys");
        const std::string* text = dict.begin()->second.string();
        if (!text)
            return fail("tagged value is not a string");
        if (tag == DataTag) {
            std::optional<Data> data = ValueJson::base64Decode(*text);
            if (!data)
                return fail("bad base64");
            return Value(std::move(*data));
        }
        if (*text == "nan")
            return Value(std::nan(""));
        if (*text == "inf")
            return Value(HUGE_VAL);
        if (*text == "-inf")
            return Value(-HUGE_VAL);
        return fail("bad $double");
    }

    // Only a view: the caller's text must outlive the parser. parse() meets this by keeping the
    // parser local.
    std::string_view m_text;
    std::size_t m_pos = 0;
    std::string m_error;
    std::size_t m_errorPos = 0;
};

} // namespace

// The result ends in a newline, which parseDocument() skips as white space.
std::string ValueJson::write(const Value& value) {
    std::string out;
    writeValue(out, value, 0);
    out.push_back('\n');
    return out;
}

// error is written only on failure, so after a success it still holds whatever the caller had in
// it.
std::optional<Value> ValueJson::parse(std::string_view text, std::string* error) {
    Parser parser(text);
    std::optional<Value> v = parser.parseDocument();
    if (!v && error)
        *error = parser.error();
    return v;
}

std::string ValueJson::base64Encode(const Data& data) {
    std::string out;
    // Three bytes, or a remainder of one or two, take four characters: 4 bytes give (4 + 2) / 3 *
    // 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Packs three bytes into 24 bits and cuts them into four six-bit indexes. Bytes 01 02 03
        // give 0x010203 and the indexes 0, 16, 8 and 3. The first needs no mask because n has no
        // bits above the 24.
        std::uint32_t n = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8 | data[i + 2];
        out.push_back(base64::kAlphabet[n >> 18]);
        out.push_back(base64::kAlphabet[(n >> 12) & 63]);
        out.push_back(base64::kAlphabet[(n >> 6) & 63]);
        out.push_back(base64::kAlphabet[n & 63]);
    }
    std::size_t rest = data.size() - i;
    // One left-over byte gives two characters and "==", two give three characters and "=". The
    // missing bytes count as zero bits.
    if (rest) {
        std::uint32_t n = std::uint32_t(data[i]) << 16 | (rest == 2 ? std::uint32_t(data[i + 1]) << 8 : 0);
        out.push_back(base64::kAlphabet[n >> 18]);
        out.push_back(base64::kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? base64::kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Strict decoding: the length must be a multiple of four and line breaks or spaces are not
// skipped. Empty text is valid and gives empty data.
std::optional<Data> ValueJson::base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    Data out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + static_cast<std::size_t>(k)];
            // "=" counts as padding only in the last two places of the last group. Its zero value
            // keeps the shifts below valid, while the count tells how many bytes to leave out.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding)
                return std::nullopt; // data after padding
            v[k] = base64::valueOf(static_cast<unsigned char>(c));
            if (v[k] < 0)
                return std::nullopt;
        }
        // Joins four six-bit values into 24 bits, from which three bytes are taken, or two after
        // one "=", or one after two.
        std::uint32_t n = std::uint32_t(v[0]) << 18 | std::uint32_t(v[1]) << 12 | std::uint32_t(v[2]) << 6 |
                          std::uint32_t(v[3]);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    return out;
}

} // namespace platform
