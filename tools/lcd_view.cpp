// SPDX-License-Identifier: MIT
#include "tools/lcd_view.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tools/lcd_picture.h"

namespace tool {
namespace {

// Mirrors the display on the simulated PC's LPT1 into a text file and a terminal frame while the
// program runs, and into a PNG at the end. A worker thread calls Look at intervals; the destructor
// stops and joins it before calling Look itself, so what Look remembers between calls needs no
// lock. The mutex covers stop_ and attached_ only.
const char* AccessName(sim::Hd44780::Access access) {
  switch (access) {
    case sim::Hd44780::Access::Instruction:
      return "instruction";
    case sim::Hd44780::Access::DataWrite:
      return "data write";
    case sim::Hd44780::Access::DataRead:
      return "data read";
  }
  return "access";
}

std::string Joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

// A frame's top or bottom edge for a row of columns characters.
std::string Edge(unsigned columns) {
  return "+" + std::string(columns, '-') + "+";
}

}  // namespace

// Writes a neighbouring file and renames it over path, so that a program reading path meanwhile
// finds the whole old text or the whole new one. Being in the same folder keeps the rename within
// one file system. On failure path keeps its old content.
bool ReplaceFile(const std::string& path, const std::string& text, std::string& error) {
  const std::string temporary = path + ".new";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot write " + temporary + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Closed even after a short write, to release the handle; buffered bytes may fail to reach the
  // disk only at this point.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    error = "cannot write " + temporary;
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

LcdView::LcdView(std::shared_ptr<sim::SimulatedPc> pc, LcdViewOptions options)
    : pc_(std::move(pc)), options_(std::move(options)) {
  std::string error;
  // An empty file at the start shows a bad path before the run and clears the text of an earlier
  // one.
  if (!options_.outPath.empty() && !ReplaceFile(options_.outPath, "", error)) {
    throw std::runtime_error("--lcd-out: " + error);
  }
  if (!options_.pngPath.empty()) {
    // Found out now rather than at the end of the run; the picture itself comes at the end.
    std::FILE* file = std::fopen(options_.pngPath.c_str(), "ab");
    if (file == nullptr) {
      throw std::runtime_error("--lcd-png: cannot write " + options_.pngPath + ": " +
                               std::strerror(errno));
    }
    std::fclose(file);
  }
  // Started after the checks that throw: leaving the constructor with a joinable thread would end
  // in std::terminate.
  if (!options_.outPath.empty() || options_.live) thread_ = std::thread([this] { Run(); });
}

LcdView::~LcdView() {
  {
    // Set under the mutex so that the worker cannot miss it between testing stop_ and going to
    // sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Draws what changed since the last poll, and draws even when nothing did.
  if (!options_.outPath.empty() || options_.live) Look(true);
  if (!options_.pngPath.empty()) {
    std::string error;
    if (const auto display = Current()) {
      if (!WriteLcdPicture(display->Snapshot(), options_.pngPath, error)) {
        std::fprintf(stderr, "kelvara: %s\n", error.c_str());
      }
    } else {
      std::fprintf(stderr, "kelvara: --lcd-png: no display on LPT1 at the end of the run\n");
    }
  }
  std::lock_guard lock(mutex_);
  // Covers each display that went through Attach, including one no longer on the port; attached_
  // keeps them alive until here.
  for (const auto& display : attached_) {
    if (const std::uint64_t early = display->Violations(); early > 0) {
      std::fprintf(stderr,
                   "kelvara: lcd: %llu accesses came while the controller was busy (timing "
                   "violations): the program does not wait long enough\n",
                   static_cast<unsigned long long>(early));
    }
  }
}

void LcdView::Attach(const std::shared_ptr<sim::LcdModule>& display) {
  // The handler is in place before the display joins the port, so the first access can already be
  // reported.
  if (options_.trace) {
    display->SetViolationHandler([](const sim::Hd44780::Violation& v) {
      const double earlyUs = std::chrono::duration<double, std::micro>(v.early).count();
      const double atMs = std::chrono::duration<double, std::milli>(v.at).count();
      if (v.access == sim::Hd44780::Access::DataRead) {
        std::fprintf(stderr, "lcd: busy: %s %.3f us early at %.6f ms\n", AccessName(v.access),
                     earlyUs, atMs);
      } else {
        std::fprintf(stderr, "lcd: busy: %s 0x%02X %.3f us early at %.6f ms\n",
                     AccessName(v.access), v.value, earlyUs, atMs);
      }
    });
  }
  {
    std::lock_guard lock(mutex_);
    attached_.push_back(display);
  }
  pc_->Lpt1().Attach(display);
}

std::shared_ptr<sim::LcdModule> LcdView::Current() const {
  // Null when the port is empty or holds some other device; callers must test for it.
  return std::dynamic_pointer_cast<sim::LcdModule>(pc_->Lpt1().Attached());
}

void LcdView::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    wake_.wait_for(lock, kPollInterval, [this] { return stop_; });
    if (stop_) break;
    // Unlocked while drawing, so that slow file or terminal output does not hold up Attach or the
    // destructor's stop request.
    lock.unlock();
    Look(false);
    lock.lock();
  }
}

void LcdView::Look(bool last) {
  const auto display = Current();
  if (!display) return;
  // Read before the snapshot: a change landing between the two is drawn now and once more at the
  // next poll, whereas the other order could lose it.
  const std::uint64_t changes = display->Changes();
  // The display is compared too, since a newly attached one may have the same change count as the
  // last.
  if (display.get() == shown_ && changes == shownChanges_ && !last) return;
  shown_ = display.get();
  shownChanges_ = changes;
  const std::vector<std::string> rows = display->Snapshot().Rows();
  if (!options_.outPath.empty()) {
    std::string error;
    if (!ReplaceFile(options_.outPath, Joined(rows), error) && !outFailed_) {
      outFailed_ = true;  // said once; the next change tries again
      std::fprintf(stderr, "kelvara: --lcd-out: %s\n", error.c_str());
    }
  }
  if (options_.live) {
    std::string frame;
    // Moves the cursor back up over the previous frame to redraw in place. A display of 2 rows
    // sets drawnLines_ to 4 with its two edges, so the next frame starts with ESC[4A.
    if (drawnLines_ > 0) frame += "\x1b[" + std::to_string(drawnLines_) + "A";
    const unsigned columns = display->Geometry().columns;
    // ESC[K clears the rest of the line, which a wider display drawn before may have filled.
    frame += Edge(columns) + "\x1b[K\n";
    for (const std::string& row : rows) frame += "|" + row + "|\x1b[K\n";
    frame += Edge(columns) + "\x1b[K\n";
    drawnLines_ = static_cast<unsigned>(rows.size() + 2);
    std::fputs(frame.c_str(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace tool
