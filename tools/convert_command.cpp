// SPDX-License-Identifier: MIT
// kelvara convert IN OUT: converts a form file between the binary and the text form (whichever
// IN is not).
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/commands.h"
#include "tools/form_files.h"
#include "vcl/form_file.h"
#include "vcl/form_text.h"

namespace tool {
namespace {

// FormStreamOf yields the binary stream for either form of input, so a text file needs only that
// step, and a binary one goes on through ObjectBinaryToText.
int ConvertCommand(const std::string& in, const std::string& out) {
  std::string data = ReadFile(in);
  vcl::TFormFormat format = vcl::DetectFormFormat(Bytes(data));
  if (format == vcl::TFormFormat::Text) {
    WriteFile(out, FormStreamOf(in, data));
  } else {
    // The text is built in full before WriteFile is called, so a conversion that throws doesn't
    // touch the output file.
    std::string text = vcl::ObjectBinaryToText(FormStreamOf(in, data));
    WriteFile(out, Bytes(text));
  }
  return 0;
}

}  // namespace

void AddConvertCommand(CommandLine& line) {
  struct Arguments {
    std::string in, out;
  };
  // The options write into this object and the callback reads it during the parse, after this
  // function has returned. The callback's shared copy keeps it alive until then.
  auto args = std::make_shared<Arguments>();
  int& status = line.status;
  auto* convert = line.app.add_subcommand("convert", "convert a form file between binary and text");
  convert->add_option("IN", args->in, "the form file to read")->type_name("FILE")->required();
  convert->add_option("OUT", args->out, "the file to write, in the other form")
      ->type_name("FILE")
      ->required();
  convert->footer("Example: kelvara convert my_form.txt my_form.dfm");
  convert->callback([args, &run = line.run, &status] {
    RefuseRecording(run, "convert");
    status = ConvertCommand(args->in, args->out);
  });
}

}  // namespace tool
