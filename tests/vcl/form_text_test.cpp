#include "vcl/form_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "vcl/form_file.h"
#include "vcl/reader.h"

namespace {

using vcl::TBytes;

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

TEST_P(ReferenceFormTest, TextFormConvertsToTheSameBinary) {
  std::string base = GetParam();
  TBytes binary = ReadDataFile(base + ".bin");
  EXPECT_EQ(vcl::ObjectTextToBinary(AsString(ReadDataFile(base + ".txt"))), binary);
}

TEST_P(ReferenceFormTest, BinaryToTextToBinaryKeepsEveryByte) {
  TBytes binary = ReadDataFile(std::string(GetParam()) + ".bin");
  std::string text = vcl::ObjectBinaryToText(binary);
  EXPECT_EQ(vcl::ObjectTextToBinary(text), binary) << text;
  EXPECT_EQ(vcl::ObjectBinaryToText(vcl::ObjectTextToBinary(text)), text);
}

INSTANTIATE_TEST_SUITE_P(FreePascalForms, ReferenceFormTest,
                         ::testing::Values("kelvara_form", "sampler_form"));

TEST(FormTextTest, ResourceFormFileHoldsTheBinaryStream) {
  TBytes binary = ReadDataFile("kelvara_form.bin");
  TBytes resource = ReadDataFile("kelvara_form.res.bin");
  EXPECT_EQ(vcl::FormStream(resource), binary);
  EXPECT_EQ(vcl::WrapFormResource(binary, "TForm1"), resource);
  EXPECT_EQ(vcl::DetectFormFormat(ReadDataFile("kelvara_form.txt")), vcl::TFormFormat::Text);
}

TEST(FormTextTest, EveryKindOfValueInTheFrameworksLayout) {
  TBytes binary = ReadDataFile("sampler_form.bin");
  std::string text = vcl::ObjectBinaryToText(binary);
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
  EXPECT_EQ(binary[4], 0xF0 | vcl::ffInherited | vcl::ffChildPos);
}

TEST(FormTextTest, MalformedTextNamesTheLine) {
  struct Case {
    const char* text;
    const char* message;
  };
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
