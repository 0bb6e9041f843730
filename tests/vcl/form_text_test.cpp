// SPDX-License-Identifier: MIT
#include "vcl/form_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "vcl/form_file.h"
#include "vcl/reader.h"
#include "vcl/writer.h"

namespace {

using vcl::TBytes;

// Binary mode prevents newline translation, and the stream buffer iterators keep whitespace, so
// the bytes arrive exactly as stored. A missing file fails the expectation and yields an empty
// result.
TBytes ReadDataFile(const std::string& name) {
  std::ifstream in(std::string(KELVARA_VCL_TEST_DATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string AsString(const TBytes& b) {
  return std::string(b.begin(), b.end());
}

// Reference forms written by Free Pascal's classes unit (tests/vcl/data/make_*.pas): the binary
// form and its text form.
class ReferenceFormTest : public ::testing::TestWithParam<const char*> {};

// The expected binary comes from another implementation, so a mistake shared by the parser and the
// writer here cannot hide.
TEST_P(ReferenceFormTest, TextFormConvertsToTheSameBinary) {
  std::string base = GetParam();
  TBytes binary = ReadDataFile(base + ".bin");
  EXPECT_EQ(vcl::ObjectTextToBinary(AsString(ReadDataFile(base + ".txt"))), binary);
}

TEST_P(ReferenceFormTest, BinaryToTextToBinaryKeepsEveryByte) {
  TBytes binary = ReadDataFile(std::string(GetParam()) + ".bin");
  std::string text = vcl::ObjectBinaryToText(binary);
  EXPECT_EQ(vcl::ObjectTextToBinary(text), binary) << text;
  // The text must also settle: converting it to binary and back gives the same text again.
  EXPECT_EQ(vcl::ObjectBinaryToText(vcl::ObjectTextToBinary(text)), text);
}

// Each name stands for a pair of data files, one ending in .bin and one in .txt, and both are
// needed.
INSTANTIATE_TEST_SUITE_P(FreePascalForms, ReferenceFormTest,
                         ::testing::Values("kelvara_form", "sampler_form"));

TEST(FormTextTest, ResourceFormFileHoldsTheBinaryStream) {
  TBytes binary = ReadDataFile("kelvara_form.bin");
  TBytes resource = ReadDataFile("kelvara_form.res.bin");
  EXPECT_EQ(vcl::FormStream(resource), binary);
  // Wrapping is compared with the reference file byte for byte, so the resource header must match
  // as well as the stream inside it.
  EXPECT_EQ(vcl::WrapFormResource(binary, "TForm1"), resource);
  EXPECT_EQ(vcl::DetectFormFormat(ReadDataFile("kelvara_form.txt")), vcl::TFormFormat::Text);
}

TEST(FormTextTest, EveryKindOfValueInTheFrameworksLayout) {
  TBytes binary = ReadDataFile("sampler_form.bin");
  std::string text = vcl::ObjectBinaryToText(binary);
  // The pieces span several lines to pin down indentation and line breaks as well as values. A
  // quote inside a string is doubled, control characters appear as numbers such as #9, and a list
  // or collection closes on the line of its last element. Binary data breaks after 32 bytes, so
  // the 41 bytes of Blob fill one line and leave 9 for the next.
  for (const char* line : {
           "object Form2: TForm2\n  Tag = 70000\n  object Sampler1: TSampler\n",
           "    Caption = 'Port ''A'' plug'\n",
           "chip30 '#9'tab'#13#10'end'\n",
           "    Big = -2147483648\n    Huge = 1234567890123\n",
           "    Pins = [pnData, pnBusy]\n    EmptyPins = []\n",
           "    Wide = 'Port '#937' ok'\n",
           "    Lines.Strings = (\n      'first'\n      ''\n      'third line')\n",
           "    Items = <\n      item\n        Caption = 'LPT1'\n        Port = 888\n      end\n"
           "      item\n        Caption = 'COM1'\n        Port = 1016\n      end>\n",
           "    Blob = {\n      00070E151C232A31383F464D545B626970777E858C939AA1A8AFB6BDC4CBD2D9\n"
           "      E0E7EEF5FC030A1118}\n",
           "    Items = <>\n  end\nend\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  }
}

TEST(FormTextTest, TextSyntaxBeyondWhatTheWriterProduces) {
  // Hex numbers, joined strings, high characters, flags and positions, nested lists.
  std::string text =
      "inherited Form1: TForm1 [2]\n"
      "  Mask = $FF\n"
      "  Neg = -$10\n"
      "  S = 'ab' +\n    'cd'#65 + #$42\n"
      "  Wide = 'x'#$263A\n"
      "  Dotted = Form1.Kelvara1\n"
      "  L = (1 (2 'three') ())\n"
      "  inline Child: TChild\n"
      "  end\n"
      "end\n";
  TBytes binary = vcl::ObjectTextToBinary(text);
  // The parser accepts more spellings than the writer uses, and the output shows the single form
  // they are reduced to. $FF becomes 255, #$263A becomes #9786, and 'ab' + 'cd'#65 + #$42 joins
  // into 'abcdAB', since 65 and $42 are the codes of A and B.
  EXPECT_EQ(vcl::ObjectBinaryToText(binary),
            "inherited Form1: TForm1 [2]\n"
            "  Mask = 255\n"
            "  Neg = -16\n"
            "  S = 'abcdAB'\n"
            "  Wide = 'x'#9786\n"
            "  Dotted = Form1.Kelvara1\n"
            "  L = (\n    1\n    (\n      2\n      'three')\n    ())\n"
            "  inline Child: TChild\n"
            "  end\n"
            "end\n");
  // The byte after the four-byte signature holds the flags in its low half. The word inherited
  // sets one flag and the position [2] sets another.
  EXPECT_EQ(binary[4], 0xF0 | vcl::ffInherited | vcl::ffChildPos);
}

TEST(FormTextTest, MalformedTextNamesTheLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Lines count from 1. Several cases stop at a token that is legal elsewhere: end inside an open
  // list is not a value, and after a finished item only another item or the closing bracket may
  // follow. {0A1} has three digits, which do not make whole bytes, and #70000 is above 65535, the
  // largest UTF-16 unit.
  const Case cases[] = {
      {"", "'object' expected"},
      {"thing F: TF\nend\n", "Line 1: 'object' expected"},
      {"object F: TF\n  A 1\nend\n", "Line 2: '=' expected"},
      {"object F: TF\n  A = 'open\nend\n", "Line 2: Unterminated string"},
      {"object F: TF\n  A = 1.5\nend\n", "Floating-point"},
      {"object F: TF\n  A = 99999999999999999999\nend\n", "too large"},
      {"object F: TF\n  A = {0A1}\nend\n", "Odd number"},
      {"object F: TF\n  A = {0G}\nend\n", "Invalid character"},
      {"object F: TF\n  A = [a, ]\nend\n", "identifier expected"},
      {"object F: TF\n  A = (1 2\nend\n", "A value expected"},
      {"object F: TF\n  A = <item end\nend\n", "'item' expected"},
      {"object F: TF\n  A = #70000\nend\n", "out of range"},
      {"object F: TF\n  A = Null\nend\n", "Null"},
      {"object F: TF\n  A = 1\n", "'end' expected, found end of text"},
      {"object F: TF\nend\nend\n", "End of text expected"},
      {"object F: TF\n  A = @\nend\n", "Unexpected character '@'"},
  };
  for (const Case& c : cases) {
    try {
      vcl::ObjectTextToBinary(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const vcl::EParserError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what() << " for " << c.text;
    }
  }
}

}  // namespace

namespace {

// A one-object form stream: an optional raw prefix, the header, one property written by value.
TBytes OneProperty(std::string_view prefix, std::string_view name, std::string_view property,
                   const std::function<void(vcl::TWriter&)>& value) {
  vcl::TWriter w;
  w.WriteSignature();
  // The flags prefix sits between the signature and the class name. It is written raw so that a
  // case can hold combinations a normal writer call might not produce.
  w.WriteRaw(std::span(reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()));
  w.WriteStr("TForm1");
  w.WriteStr(name);
  w.WriteStr(property);
  value(w);
  // The first end closes the properties and the second the children, of which there are none.
  w.WriteListEnd();
  w.WriteListEnd();
  return w.TakeBytes();
}

// Binary to text to binary, for every kind of form that reads: the same bytes, or the same
// bytes but for a documented change of tag, or a refusal that says what the text cannot say.
TEST(FormTextTest, BinaryToTextToBinaryKeepsTheFormOrRefuses) {
  auto string = [](std::string_view s) { return [s](vcl::TWriter& w) { w.WriteString(s); }; };
  auto wide = [](std::u16string_view s) { return [s](vcl::TWriter& w) { w.WriteWideString(s); }; };
  // The payload is captured as a view, so the returned function has to run while the original
  // characters exist. It does, because OneProperty calls it within the same expression that
  // creates them.
  auto tagged = [](vcl::TValueType tag, std::string_view payload) {
    return [tag, payload](vcl::TWriter& w) {
      w.WriteValue(tag);
      w.WriteRaw(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    };
  };
  auto ident = [](std::string_view s) {
    return [s](vcl::TWriter& w) {
      w.WriteValue(vcl::TValueType::vaIdent);
      w.WriteStr(s);
    };
  };
  // Here the names are copied into the function, because the parameter itself is gone once this
  // lambda returns.
  auto set = [](std::vector<std::string> names) {
    return [names](vcl::TWriter& w) { w.WriteSet(names); };
  };
  auto one = [](vcl::TWriter& w) { w.WriteInteger(1); };
  // The length is passed explicitly because the data contains zero bytes, which would end a plain
  // literal. It is a count of 1 in four bytes, then the unit 00E9 with its low byte first.
  const std::string utf16E9("\x01\x00\x00\x00\xE9\x00", 6);
  struct Case {
    const char* what;
    TBytes binary;
    TBytes expected;      // empty: the same bytes
    const char* refusal;  // set: the conversion to text refuses, saying this
  };
  // Text has one notation for strings, so a less usual tag comes back as the one the writer
  // chooses: "ab" with a four-byte length returns as the short kind. Refusals cover what would
  // read back as something else. An identifier spelt nil would become the nil literal, and a
  // property named end would close the object. An object may be named end, because after the word
  // object a name is expected.
  const Case cases[] = {
      {"byte string with a high byte",
       OneProperty("", "Form1", "S", string("caf\xE9")),
       {},
       nullptr},
      {"UTF-8 string",
       OneProperty(
           "", "Form1", "S",
           tagged(vcl::TValueType::vaUTF8String, std::string("\x02\x00\x00\x00\xC3\xA9", 6))),
       OneProperty("", "Form1", "S", string("\xC3\xA9")), nullptr},
      {"wide string of U+00E9", OneProperty("", "Form1", "S", wide(u"caf\u00E9")), {}, nullptr},
      {"old wide string of U+00E9",
       OneProperty("", "Form1", "S", tagged(vcl::TValueType::vaWString, utf16E9)),
       OneProperty("", "Form1", "S", wide(u"\u00E9")), nullptr},
      {"wide string beyond a byte",
       OneProperty("", "Form1", "S", wide(u"x\u263A\u00E9")),
       {},
       nullptr},
      {"short long string",
       OneProperty("", "Form1", "S",
                   tagged(vcl::TValueType::vaLString, std::string("\x02\x00\x00\x00"
                                                                  "ab",
                                                                  6))),
       OneProperty("", "Form1", "S", string("ab")), nullptr},
      {"identifier", OneProperty("", "Form1", "E", ident("Form1.Method")), {}, nullptr},
      {"inline object", OneProperty("\xF4", "Form1", "P", one), {}, nullptr},
      {"inherited object at a position",
       OneProperty("\xF3\x02\x05", "Form1", "P", one),
       {},
       nullptr},
      {"object named end", OneProperty("", "end", "P", one), {}, nullptr},
      {"identifier nil", OneProperty("", "Form1", "E", ident("nil")), {}, "identifier spelt nil"},
      {"identifier true",
       OneProperty("", "Form1", "E", ident("true")),
       {},
       "identifier spelt true"},
      {"identifier with a space",
       OneProperty("", "Form1", "E", ident("a b")),
       {},
       "identifier 'a b'"},
      {"inherited and inline",
       OneProperty("\xF5", "Form1", "P", one),
       {},
       "both inherited and inline"},
      {"flag bit 3", OneProperty("\xF8", "Form1", "P", one), {}, "object flags 8"},
      {"empty flags prefix", OneProperty("\xF0", "Form1", "P", one), {}, "prefix without flags"},
      {"object name with a space", OneProperty("", "a b", "P", one), {}, "object name 'a b'"},
      {"property named end", OneProperty("", "Form1", "end", one), {}, "property name 'end'"},
      {"property name with a space",
       OneProperty("", "Form1", "a b", one),
       {},
       "property name 'a b'"},
      {"property name with a minus",
       OneProperty("", "Form1", "a-b", one),
       {},
       "property name 'a-b'"},
      {"property name with a carriage return",
       OneProperty("", "Form1", "Tag\r", one),
       {},
       "property name 'Tag#13'"},
      {"set element with a space",
       OneProperty("", "Form1", "P", set({"a", "b c"})),
       {},
       "set element 'b c'"},
  };
  for (const Case& c : cases) {
    if (c.refusal != nullptr) {
      try {
        std::string text = vcl::ObjectBinaryToText(c.binary);
        ADD_FAILURE() << c.what << " converted to\n" << text;
      } catch (const vcl::EReadError& e) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos)
            << c.what << ": " << e.what();
        // This phrase separates a deliberate refusal from an error about a damaged stream.
        EXPECT_NE(std::string(e.what()).find("cannot express"), std::string::npos) << e.what();
      }
      // A refused form has no text, so the round trip below does not apply to it.
      continue;
    }
    try {
      std::string text = vcl::ObjectBinaryToText(c.binary);
      TBytes back = vcl::ObjectTextToBinary(text);
      // An empty expected value stands for the original bytes, so only the cases whose tag changes
      // have to spell out a second stream.
      EXPECT_EQ(back, c.expected.empty() ? c.binary : c.expected) << c.what << ":\n" << text;
      EXPECT_EQ(vcl::ObjectBinaryToText(back), text) << c.what;
    } catch (const vcl::EFilerError& e) {
      ADD_FAILURE() << c.what << ": " << e.what();
    }
  }
}

TEST(FormTextTest, OverlongIdentifiersAndSetElementsAreParserErrorsWithTheirLine) {
  // A name is stored behind a single length byte, which ends at 255, so 256 is the first length
  // that cannot be written. The parser has to catch it, because only there is the line number
  // known.
  std::string longName(256, 'a');
  for (const std::string& text : {"object F: TF\n  A = " + longName + "\nend\n",
                                  "object F: TF\n  A = [b, " + longName + "]\nend\n"}) {
    try {
      vcl::ObjectTextToBinary(text);
      ADD_FAILURE() << "no error";
    } catch (const vcl::EParserError& e) {
      EXPECT_NE(std::string(e.what()).find("Line 2: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("more than 255 characters"), std::string::npos)
          << e.what();
    }
  }
  // 255 is still a name.
  EXPECT_NO_THROW(
      vcl::ObjectTextToBinary("object F: TF\n  A = " + std::string(255, 'a') + "\nend\n"));
}

}  // namespace
