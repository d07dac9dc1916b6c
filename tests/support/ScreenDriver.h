#pragma once
// Drives a display as a user would and looks at it: finds windows by title, clicks and types
// with xdotool, and reads a window's pixels through the X server (xwd).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A window's contents, 0xRRGGBB per pixel, row by row.
struct ScreenImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

class ScreenDriver {
 public:
  explicit ScreenDriver(std::string display) : m_display(std::move(display)) {}

  // The mapped (visible) windows whose title is exactly `title`.
  std::vector<std::string> Windows(const std::string& title) const;
  std::optional<ScreenRect> Geometry(const std::string& window) const;
  // Moves the pointer to the point of the window and clicks the left button.
  bool Click(const std::string& window, int x, int y) const;
  // xdotool key names ("ctrl+a", "Escape", "Return").
  bool Key(const std::string& keys) const;
  bool Type(const std::string& text) const;
  std::optional<ScreenImage> Capture(const std::string& window) const;

  // Runs a program with DISPLAY set; its standard output, or nullopt when it fails.
  std::optional<std::string> Run(const std::vector<std::string>& argv) const;

 private:
  std::string m_display;
};
