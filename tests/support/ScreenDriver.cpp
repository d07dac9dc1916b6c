/*
 * Runs the X tools as child processes with DISPLAY pointed at the driver's display and collects
 * their standard output. Run is the only way out: Windows, Geometry, Click, Key, Type and Capture
 * each build an xdotool or xwd command line on it. Click looks up the window's position first, so
 * its coordinates are relative to the window. Capture decodes xwd's dump into 0xRRGGBB pixels.
 */
#include "tests/support/ScreenDriver.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

// The process's environment, which the child gets copied without any DISPLAY entry.
extern char** environ;

namespace {

// Reads the four bytes from at onward as one big-endian number; callers keep at + 3 inside the
// string.
uint32_t Big32(const std::string& bytes, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The value of a colour mask's bits scaled to 0..255.
uint32_t Channel(uint32_t pixel, uint32_t mask) {
  // A zero mask has no set bit to find, so the shift loop below would not stop.
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  // For mask 0xFF0000 the shift is 16 and max 0xFF, so a channel value is returned unchanged; for
  // a 5-bit mask max is 31, and 31 scales to 255.
  const uint32_t max = mask >> shift;
  return ((pixel & mask) >> shift) * 255 / max;
}

// An XWD dump of a true-colour window (what Xvfb's 24-bit screen gives): a big-endian header,
// a colour map, then the rows.
std::optional<ScreenImage> ParseXwd(const std::string& bytes) {
  // The header fields read below reach byte 79, so anything shorter cannot hold them.
  if (bytes.size() < 100) return std::nullopt;
  const uint32_t headerSize = Big32(bytes, 0);
  const uint32_t width = Big32(bytes, 16);
  const uint32_t height = Big32(bytes, 20);
  const uint32_t byteOrder = Big32(bytes, 28);
  const uint32_t bitsPerPixel = Big32(bytes, 44);
  const uint32_t bytesPerLine = Big32(bytes, 48);
  const uint32_t redMask = Big32(bytes, 56);
  const uint32_t greenMask = Big32(bytes, 60);
  const uint32_t blueMask = Big32(bytes, 64);
  const uint32_t colours = Big32(bytes, 76);
  // Pixel rows follow the header and the colour map, whose entries take 12 bytes each.
  const size_t start = headerSize + static_cast<size_t>(colours) * 12;
  // Only 32-bit pixels are decoded, and the dump must hold every row the header promises.
  if (bitsPerPixel != 32 || start + static_cast<size_t>(bytesPerLine) * height > bytes.size()) return std::nullopt;
  ScreenImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.reserve(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = start + static_cast<size_t>(y) * bytesPerLine + x * 4;
      uint32_t pixel = 0;
      for (int i = 0; i < 4; ++i) {
        const uint32_t byte = static_cast<unsigned char>(bytes[at + i]);
        // Byte order 0 makes the first byte the lowest of the pixel; any other value makes it the
        // highest.
        pixel |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (3 - i));
      }
      // Each channel is rescaled to 8 bits and packed as 0xRRGGBB, wherever the masks put it in
      // the pixel.
      image.pixels.push_back(Channel(pixel, redMask) << 16 | Channel(pixel, greenMask) << 8 | Channel(pixel, blueMask));
    }
  }
  return image;
}

}  // namespace

std::optional<std::string> ScreenDriver::Run(const std::vector<std::string>& argv) const {
  int fds[2];
  // The pipe carries the child's standard output back to this process.
  if (argv.empty() || pipe(fds) != 0) return std::nullopt;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + m_display);
  const pid_t pid = fork();
  if (pid == 0) {
    // In the child, standard output goes into the pipe and standard error to /dev/null. execvpe
    // then searches PATH with the prepared environment, and 127 is the exit status when it cannot
    // start the program.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  // Closing the write end here lets read see end-of-file once the child and its copy are gone.
  close(fds[1]);
  std::string out;
  char buffer[65536];
  // The output is read to end-of-file before waiting, so a child that writes more than the pipe
  // holds does not block forever.
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  // A failed fork, a death by signal or any nonzero exit gives nullopt, and the output already
  // read is dropped.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::vector<std::string> ScreenDriver::Windows(const std::string& title) const {
  // xdotool matches a regular expression; anchor it and escape what our titles could hold.
  std::string pattern = "^";
  for (char c : title) {
    // Each special character gets a backslash, so the title "a.b" becomes the pattern ^a\.b$.
    if (std::strchr(".^$*+?()[]{}|\\", c)) pattern += '\\';
    pattern += c;
  }
  pattern += "$";
  std::vector<std::string> found;
  const auto out = Run({"xdotool", "search", "--onlyvisible", "--name", pattern});
  if (!out) return found;  // xdotool fails when nothing matches
  std::istringstream lines(*out);
  // xdotool prints one window id per line.
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) found.push_back(line);
  }
  return found;
}

std::optional<ScreenRect> ScreenDriver::Geometry(const std::string& window) const {
  const auto out = Run({"xdotool", "getwindowgeometry", "--shell", window});
  if (!out) return std::nullopt;
  ScreenRect rect;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    // --shell prints KEY=value lines. Keys other than X, Y, WIDTH and HEIGHT are ignored, and any
    // missing key leaves its field at 0.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") rect.x = value;
    if (key == "Y") rect.y = value;
    if (key == "WIDTH") rect.width = value;
    if (key == "HEIGHT") rect.height = value;
  }
  return rect;
}

bool ScreenDriver::Click(const std::string& window, int x, int y) const {
  const auto where = Geometry(window);
  if (!where) return false;
  // The window-relative point is made absolute: a window at (100, 50) clicked at (10, 5) gives 110
  // and 55.
  const std::string px = std::to_string(where->x + x);
  const std::string py = std::to_string(where->y + y);
  // "mousemove --sync" waits for a motion, which never comes when the pointer is there already.
  const auto pointer = Run({"xdotool", "getmouselocation", "--shell"});
  // The trailing newline keeps X=11 from matching within X=110.
  if (pointer && pointer->find("X=" + px + "\n") != std::string::npos &&
      pointer->find("Y=" + py + "\n") != std::string::npos) {
    return Run({"xdotool", "click", "1"}).has_value();
  }
  return Run({"xdotool", "mousemove", "--sync", px, py, "click", "1"}).has_value();
}

bool ScreenDriver::Key(const std::string& keys) const { return Run({"xdotool", "key", keys}).has_value(); }

bool ScreenDriver::Type(const std::string& text) const {
  // Waits 10 ms between keystrokes.
  return Run({"xdotool", "type", "--delay", "10", text}).has_value();
}

std::optional<ScreenImage> ScreenDriver::Capture(const std::string& window) const {
  const auto out = Run({"xwd", "-silent", "-id", window});
  // A failed xwd and a dump ParseXwd rejects both give nullopt.
  return out ? ParseXwd(*out) : std::nullopt;
}
