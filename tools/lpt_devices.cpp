// SPDX-License-Identifier: MIT
#include "tools/lpt_devices.h"

#include <ostream>
#include <stdexcept>

#include "drivers/sim/flash_image_file.h"
#include "drivers/sim/loopback_plug.h"
#include "tools/arguments.h"
#include "tools/lcd_view.h"

namespace tool {
namespace {

// Turns a device choice, written as one colon-separated string or as console words, into an
// LptDeviceChoice, and puts the chosen device on LPT1 of the simulated PC. Both spellings meet in
// ParseLptDeviceWords, the string form after Split has cut it up. Parsing touches no machine and
// reports mistakes as UsageError, while attaching may open files and reports their failures as
// std::runtime_error, so callers must expect both. The two console actions return text instead,
// empty on success.
constexpr char kSpecs[] =
    "none, printer:FILE, loopback, lcd:COLSxROWS[:WIRING] or spi-flash:IMAGE[:CHIP[:WIRING]]";
constexpr char kGeometries[] = "8x1, 8x2, 16x1, 16x2, 16x4, 20x1, 20x2, 20x4, 24x2, 40x1, 40x2";

// Empty fields are kept, so spi-flash:a.bin::xilinx gives four fields with an empty third, and an
// empty choice gives one empty field. For the last field the count is npos minus start, which
// substr cuts to what is left.
std::vector<std::string> Split(const std::string& choice) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const auto colon = choice.find(':', start);
    fields.push_back(choice.substr(start, colon - start));
    if (colon == std::string::npos) return fields;
    start = colon + 1;
  }
}

sim::LcdGeometry ParseGeometry(const std::string& text) {
  const auto x = text.find('x');
  sim::LcdGeometry geometry{0, 0};
  try {
    // The character test comes first because stoul alone would accept a sign or leading blanks.
    // Text that fails leaves 0x0, which is not among the listed sizes, for the check below. 20x4
    // has its x at 2 and gives 20 columns and 4 rows.
    if (x != std::string::npos && x > 0 && x + 1 < text.size() &&
        text.find_first_not_of("0123456789x") == std::string::npos) {
      geometry.columns = static_cast<unsigned>(std::stoul(text.substr(0, x)));
      geometry.rows = static_cast<unsigned>(std::stoul(text.substr(x + 1)));
    }
  } catch (const std::exception&) {
    // Columns may already be set when the rows turn out too large for stoul, so both are reset.
    geometry = {0, 0};
  }
  if (!sim::IsLcdGeometry(geometry)) {
    throw UsageError("bad display size '" + text + "': expects one of " + kGeometries);
  }
  return geometry;
}

// The message is built at every call, even when ok is true, so its expression must be valid in
// both cases.
void Expect(bool ok, const std::string& what) {
  if (!ok) throw UsageError(what);
}

}  // namespace

LptDeviceChoice ParseLptDeviceWords(const std::vector<std::string>& words) {
  LptDeviceChoice parsed;
  const std::string name = words.empty() ? std::string() : words[0];
  const std::size_t extra = words.empty() ? 0 : words.size() - 1;
  // The word count is part of the match, so none:x falls through to the last branch and is refused
  // there with the list of forms.
  if (name == "none" && extra == 0) {
    parsed.kind = LptDeviceChoice::Kind::None;
  } else if (name == "loopback" && extra == 0) {
    parsed.kind = LptDeviceChoice::Kind::Loopback;
  } else if (name == "printer") {
    // The file is the rest, colons and all: a printer has nothing after it.
    for (std::size_t i = 1; i < words.size(); ++i) parsed.file += (i > 1 ? ":" : "") + words[i];
    // The joining undoes Split: printer:a:b arrives as three words and gives a:b. Both printer and
    // printer: give an empty name and stop here.
    Expect(!parsed.file.empty(), "a printer needs printer:FILE");
    parsed.kind = LptDeviceChoice::Kind::Printer;
  } else if (name == "lcd") {
    // The count must be checked before words[1] is read below.
    Expect(extra >= 1 && extra <= 2, "a display needs lcd:COLSxROWS[:WIRING]");
    parsed.kind = LptDeviceChoice::Kind::Lcd;
    parsed.geometry = ParseGeometry(words[1]);
    if (extra == 2) {
      const auto wiring = sim::LcdWiringNamed(words[2]);
      Expect(wiring.has_value(),
             "unknown display wiring '" + words[2] + "': expects winamp or 4bit");
      parsed.lcdWiring = *wiring;
    }
  } else if (name == "spi-flash") {
    // The count is tested before words[1], so a lone spi-flash never indexes past the end.
    Expect(extra >= 1 && extra <= 3 && !words[1].empty(),
           "a flash chip needs spi-flash:IMAGE[:CHIP[:WIRING]]");
    parsed.kind = LptDeviceChoice::Kind::SpiFlash;
    parsed.file = words[1];
    // An empty chip word only holds the place: spi-flash:a.bin::xilinx sets the wiring and leaves
    // the chip to the image's size.
    if (extra >= 2 && !words[2].empty()) {
      // The lookup only checks the name, so a misspelt chip is a usage error before the image is
      // opened. The name itself is what gets stored.
      Expect(sim::SpiFlashPartNamed(words[2]) != nullptr,
             "unknown flash chip '" + words[2] + "': expects one of " + sim::SpiFlashPartList());
      parsed.chip = words[2];
    }
    if (extra == 3) {
      const auto wiring = sim::SpiWiringNamed(words[3]);
      Expect(wiring.has_value(),
             "unknown cable wiring '" + words[3] + "': expects rayer or xilinx");
      parsed.spiWiring = *wiring;
    }
  } else {
    throw UsageError("unknown device '" + name + "': expects " + kSpecs);
  }
  return parsed;
}

// Puts the whole choice in front of the reason. Other exception types pass through unchanged.
LptDeviceChoice ParseLptDevice(const std::string& choice) {
  try {
    return ParseLptDeviceWords(Split(choice));
  } catch (const UsageError& e) {
    throw UsageError("bad device '" + choice + "': " + e.what());
  }
}

void AttachLptDevice(RunContext& context, const LptDeviceChoice& choice) {
  sim::SimulatedPc* pc = context.Pc();
  // Checked before the switch, so without a simulated PC no file is created or opened.
  if (pc == nullptr) throw UsageError("--lpt1 attaches a simulated device: use --machine sim");
  switch (choice.kind) {
    case LptDeviceChoice::Kind::None:
      pc->Lpt1().Detach();
      break;
    case LptDeviceChoice::Kind::Printer:
      AttachPrinter(*pc, choice.file);
      break;
    case LptDeviceChoice::Kind::Loopback:
      AttachLoopback(*pc);
      break;
    case LptDeviceChoice::Kind::Lcd:
      // The display goes through the context's view, not straight to Lpt1 as the other devices do,
      // so that the view can follow it.
      context.DisplayView().Attach(std::make_shared<sim::LcdModule>(choice.geometry, choice.lcdWiring));
      break;
    case LptDeviceChoice::Kind::SpiFlash: {
      std::string error;
      std::shared_ptr<sim::FlashImageFile> image =
          sim::FlashImageFile::Open(choice.file, choice.chip, error);
      // Thrown before the port is touched, so the device attached earlier stays in place.
      if (!image) throw std::runtime_error(error);
      pc->Lpt1().Attach(std::make_shared<sim::SpiFlashCable>(image->Chip(), choice.spiWiring));
      // Said at the end of the run: a write that failed means the file lacks a change.
      context.Attach(std::shared_ptr<void>(nullptr, [image](void*) {
        // A shared_ptr made from a null pointer and a deleter still runs the deleter when its last
        // owner goes. The deleter's own copy of image keeps the image alive until then.
        const std::string failed = image->Error();
        if (!failed.empty()) std::fprintf(stderr, "kelvara: %s\n", failed.c_str());
      }));
      break;
    }
  }
}

// The returned pointer shares the printer with the port. The port changes only once the printer
// exists, so a bad path leaves the earlier device attached.
std::shared_ptr<sim::ParallelPrinter> AttachPrinter(sim::SimulatedPc& pc, const std::string& path) {
  std::string error;
  auto printer = sim::ParallelPrinter::Create(path, error);
  if (!printer) throw std::runtime_error(error);
  pc.Lpt1().Attach(printer);
  return printer;
}

void AttachLoopback(sim::SimulatedPc& pc) {
  pc.Lpt1().Attach(std::make_shared<sim::LoopbackPlug>());
}

// The action holds context by reference and must not outlive it.
Console::Action AttachCommand(RunContext& context) {
  return [&context](const std::vector<std::string>& args) -> std::string {
    static const char kUsage[] =
        "expects lpt1 printer FILE, lpt1 loopback, lpt1 lcd COLSxROWS [WIRING], lpt1 spi-flash "
        "IMAGE [CHIP [WIRING]] or lpt1 none";
    if (context.Pc() == nullptr) return "attach needs the simulated PC (--machine sim)";
    if (args.empty() || args[0] != "lpt1") return kUsage;
    try {
      // Drops the port name, so lpt1 lcd 20x4 is parsed as lcd and 20x4. The check above
      // guarantees that args has a first word to skip.
      AttachLptDevice(context, ParseLptDeviceWords({args.begin() + 1, args.end()}));
    } catch (const UsageError& e) {
      return std::string(kUsage) + " (" + e.what() + ")";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return {};
  };
}

// Holds context and out by reference, and looks up the display anew at each call, so it follows
// later attach commands.
Console::Action LcdCommand(RunContext& context, std::ostream& out) {
  return [&context, &out](const std::vector<std::string>& args) -> std::string {
    if (!args.empty()) return "takes no arguments";
    sim::SimulatedPc* pc = context.Pc();
    // The cast gives null both for an empty port and for a device of another type, so one message
    // covers them.
    const auto display =
        pc == nullptr ? nullptr : std::dynamic_pointer_cast<sim::LcdModule>(pc->Lpt1().Attached());
    if (!display) return "no display on lpt1 (attach lpt1 lcd 20x4)";
    const std::string edge = "+" + std::string(display->Geometry().columns, '-') + "+\n";
    out << edge;
    for (const std::string& row : display->Snapshot().Rows()) out << "|" << row << "|\n";
    out << edge;
    return {};
  };
}

}  // namespace tool
