// SPDX-License-Identifier: MIT
// The composer's styled text in plain C++: a string of Unicode characters
// with runs of attributes (paragraph head indent, foreground colour, font,
// link, underline, attached file). An attached file stands in the text as the
// attachment character U+FFFC. Quote levels are paragraph head indents of 12
// points per level. A value type: copies are independent; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class KeyedArchiver;
class KeyedUnarchiver;
} // namespace platform

namespace util {

inline constexpr char32_t kAttachmentCharacter = 0xFFFC;
inline constexpr double kQuoteLevelIndent = 12.0;

struct NBTextColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool isBlack() const { return red == 0 && green == 0 && blue == 0; }
    bool operator==(const NBTextColor&) const = default;
};

struct NBTextFont {
    std::string family;
    double pointSize = 12;
    bool bold = false;
    bool italic = false;
    bool operator==(const NBTextFont&) const = default;
};

// An attached file: its names and bytes.
struct NBFileWrapper {
    std::string filename;
    std::string preferredFilename;
    std::string contents;
    bool operator==(const NBFileWrapper&) const = default;
};

struct NBTextAttributes {
    std::optional<double> headIndent; // the paragraph style
    bool centered = false;            // paragraph alignment (part of the paragraph style)
    std::optional<NBTextColor> foregroundColor;
    std::optional<NBTextFont> font;
    std::optional<std::string> link;
    std::optional<int> underline;
    std::shared_ptr<const NBFileWrapper> attachment;

    // Attribute keys present, as bits (paragraph style 1, colour 2, font 4,
    // link 8, underline 16, attachment 32).
    enum : unsigned {
        ParagraphKey = 1,
        ColorKey = 2,
        FontKey = 4,
        LinkKey = 8,
        UnderlineKey = 16,
        AttachmentKey = 32
    };
    unsigned keys() const;
    bool operator==(const NBTextAttributes& other) const;
};

class NBStyledText {
public:
    struct Run {
        std::size_t location = 0;
        std::size_t length = 0;
        NBTextAttributes attributes;
    };

    NBStyledText() = default;
    // Plain text (UTF-8) with no attributes.
    explicit NBStyledText(std::string_view utf8);

    // Appends UTF-8 text with the given attributes; invalid bytes become U+FFFD.
    void append(std::string_view utf8, const NBTextAttributes& attributes = {});
    // Appends the attachment character carrying the file.
    void appendAttachment(std::shared_ptr<const NBFileWrapper> file, NBTextAttributes attributes = {});
    void append(const NBStyledText& other);
    // Appends characters with the given attributes.
    void append(const std::u32string& characters, const NBTextAttributes& attributes);

    // Changes the attributes of [location, location + length) (clipped to the
    // text), run by run: each part of a run inside the range gets `change`
    // applied to a copy of its attributes.
    void changeAttributes(std::size_t location, std::size_t length,
                          const std::function<void(NBTextAttributes&)>& change);
    // Overwrites characters from location on, keeping their attributes; the
    // replacement is cut at the end of the text.
    void replaceCharacters(std::size_t location, std::u32string_view characters);

    const std::u32string& characters() const { return m_characters; }
    std::size_t length() const { return m_characters.size(); }
    bool empty() const { return m_characters.empty(); }
    // The characters of [location, location + length) as UTF-8.
    std::string utf8(std::size_t location, std::size_t length) const;
    std::string utf8() const { return utf8(0, m_characters.size()); }

    // The attributes at an index (empty past the end).
    const NBTextAttributes& attributesAt(std::size_t index) const;
    // Longest runs of equal attributes, in order.
    const std::vector<Run>& runs() const { return m_runs; }
    NBStyledText substring(std::size_t location, std::size_t length) const;
    // Removes [location, location + length).
    void deleteCharacters(std::size_t location, std::size_t length);

    bool operator==(const NBStyledText&) const;

    // Archived as "string" (UTF-8) and "runs" (dictionaries of location,
    // length and the attributes present). Decoding checks every run against
    // the text and refuses the archive otherwise.
    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static std::unique_ptr<NBStyledText> initWithCoder(platform::KeyedUnarchiver& coder);

private:
    void appendCharacters(const std::u32string& characters, const NBTextAttributes& attributes);

    std::u32string m_characters;
    std::vector<Run> m_runs;
};

} // namespace util
