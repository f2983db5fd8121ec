// The skin patches' metadata: the fields checked as make takes them, the XML
// document written and read back, and text made safe for a terminal.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "skin_patch.h"

namespace romskin {
namespace {

// The limit counts characters, not bytes. The flag says whether line breaks and tabs may stand in
// the text: with it set "\n" and "\t" pass, while "\r" and escape are refused all the same.
TEST(SkinPatchFields, EachFieldIsCheckedAsUtf8TextOfItsLength) {
    struct Case {
        std::string text;
        bool lines;
        FieldError error;
    };
    const std::vector<Case> cases = {
        {"", false, FieldError::None},
        {"Green felt", false, FieldError::None},
        {std::string(100, 'a'), false, FieldError::None},
        {std::string(101, 'a'), false, FieldError::TooLong},
        {[] {
             std::string s;
             for (int i = 0; i < 100; ++i) {
                 s += "\xe2\x82\xac";  // a euro sign: 100 characters, 300 bytes
             }
             return s;
         }(),
         false, FieldError::None},
        {"two\nlines", false, FieldError::ControlChar},
        {"two\nlines\tand a tab", true, FieldError::None},
        {"a\rb", true, FieldError::ControlChar},
        {"\x1b[31m", true, FieldError::ControlChar},
        {"\x7f", false, FieldError::ControlChar},
        {"\xc2\x85", false, FieldError::ControlChar},  // NEL, a C1 control
        {"\xff", false, FieldError::NotUtf8},
        {"\xc3", false, FieldError::NotUtf8},              // cut short
        {"\xc0\xaf", false, FieldError::NotUtf8},          // overlong
        {"\xed\xa0\x80", false, FieldError::NotUtf8},      // a surrogate
        {"\xf4\x90\x80\x80", false, FieldError::NotUtf8},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_field(c.text, 100, c.lines), c.error) << c.text;
    }
}

TEST(SkinPatchFields, TheDocumentIsWrittenAndItsFieldsReadBack) {
    std::array<char, 1024> out{};
    // The empty author gives no element at all, so metadata_field finds nothing to read back and
    // answers with empty text.
    const PatchFields fields{"A <b> & c", "", "x\ny"};
    const std::size_t size = write_metadata(fields, "00001000 CARDBACK 416 raw\n", out);
    const std::string_view document(out.data(), size);
    EXPECT_EQ(document,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skinpatch>\n<title>A &lt;b&gt; &amp; c</title>\n"
              "<note>x\ny</note>\n<blocks>\n00001000 CARDBACK 416 raw\n</blocks>\n</skinpatch>\n");
    std::array<char, 64> text{};
    // metadata_field hands back what stands between the tags, still escaped; unescape_xml then
    // writes the plain text to the buffer and returns its length.
    const std::string_view title = metadata_field(document, "title");
    EXPECT_EQ(std::string_view(text.data(), unescape_xml(title, text)), "A <b> & c");
    EXPECT_EQ(metadata_field(document, "author"), "");
    EXPECT_EQ(metadata_field(document, "note"), "x\ny");
    // Too small a buffer writes nothing; 1.0.0's lines have no fields.
    std::array<char, 40> small{};
    // The 40 bytes would hold the XML declaration and its line break, 39 bytes, but not the line
    // after it: the answer is 0, not the length of a document cut short.
    EXPECT_EQ(write_metadata(fields, "", small), 0u);
    EXPECT_EQ(metadata_field("00001000 CARDBACK 416 raw\n", "title"), "");
}

TEST(SkinPatchFields, TextIsUnescapedAndShownWithoutControlCharacters) {
    // One buffer serves both lambdas, so each copies its result into a string before the next call
    // writes over it.
    std::array<char, 128> out{};
    const auto unescaped = [&](std::string_view text) { return std::string(out.data(), unescape_xml(text, out)); };
    EXPECT_EQ(unescaped("&lt;&gt;&amp;&quot;&apos;"), "<>&\"'");
    // The decimal and the hexadecimal reference to U+00E9 give the same two bytes; U+1F600 needs
    // four.
    EXPECT_EQ(unescaped("&#233;&#xe9;&#x1F600;"), "\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80");
    // What names no character, such as an unknown entity, a surrogate or a lone "&", stays in the
    // text as written.
    EXPECT_EQ(unescaped("&bogus; &#xD800; &#; &"), "&bogus; &#xD800; &#; &");
    const auto shown = [&](std::string_view text, bool lines) {
        return std::string(out.data(), printable_text(text, lines, "  ", out));
    };
    EXPECT_EQ(shown("plain \xc3\xa9", false), "plain \xc3\xa9");
    EXPECT_EQ(shown("\x1b[2J\x07", false), "\\x1b[2J\\x07");
    EXPECT_EQ(shown("a\nb", false), "a\\x0ab");
    EXPECT_EQ(shown("a\nb", true), "a\n  b");
    // 0xff, and a lead byte with nothing after it, are not UTF-8, so each is shown as its byte
    // value. The NEL below is valid UTF-8 but a control character, and both its bytes are escaped.
    EXPECT_EQ(shown("\xff\xc3", false), "\\xff\\xc3");
    EXPECT_EQ(shown("\xc2\x85", false), "\\xc2\\x85");
}

}  // namespace
}  // namespace romskin
