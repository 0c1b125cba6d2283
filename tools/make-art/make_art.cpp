// Draws the updater's two pictures: the application icon (a red pixel-art
// apple, six sizes in one Windows icon file) and the banner on the window's
// left (a teal emblem over a dithered gradient). Run it again after changing
// the art and commit the two files it writes:
//   velmora-make-art <folder>   ->  <folder>/velmora.ico, <folder>/preview.png

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- the icon

// The apple on a 16 x 16 grid; larger sizes scale it by whole pixels.
const char* const APPLE[16] = {
    "................", "..........gg....", "........BgGGg...", "........BgGg....",
    "...KKKK.B.KKKK..", "..KRRRRKBKRRRRK.", ".KRLLRRRRRRRRDK.", ".KRWLRRRRRRRRDK.",
    ".KRLRRRRRRRRRDK.", ".KRRRRRRRRRRDDK.", ".KRRRRRRRRRRDDK.", ".KRRRRRRRRRRDDK.",
    "..KRRRRRRRRDDK..", "..KDRRRKKRRDDK..", "...KKKK..KKKK...", "................",
};

QColor apple_colour(char c) {
  static const std::map<char, QColor> palette = {
      {'K', QColor(0x4a, 0x0b, 0x0e)}, {'R', QColor(0xd9, 0x26, 0x2e)}, {'D', QColor(0x9c, 0x14, 0x1f)},
      {'L', QColor(0xf2, 0x6b, 0x6b)}, {'W', QColor(0xff, 0xe0, 0xe0)}, {'B', QColor(0x5d, 0x3a, 0x1a)},
      {'G', QColor(0x43, 0xa0, 0x47)}, {'g', QColor(0x2a, 0x6e, 0x2e)},
  };
  auto it = palette.find(c);
  return it == palette.end() ? QColor(0, 0, 0, 0) : it->second;
}

QImage apple(int size) {
  QImage img(size, size, QImage::Format_ARGB32);
  const int scale = size / 16;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) img.setPixelColor(x, y, apple_colour(APPLE[y / scale][x / scale]));
  }
  return img;
}

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// One icon image as a 32-bit bitmap: the header of a DIB with doubled height
// (colour rows and mask rows), BGRA rows bottom-up, then the 1-bit AND mask,
// set where the pixel is fully transparent for readers that ignore alpha.
std::string bmp_entry(const QImage& img) {
  const int w = img.width(), h = img.height();
  const int mask_row = ((w + 31) / 32) * 4;
  std::string out;
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(w));
  put32(out, static_cast<std::uint32_t>(2 * h));
  put16(out, 1);   // planes
  put16(out, 32);  // bits per pixel
  put32(out, 0);   // BI_RGB
  put32(out, static_cast<std::uint32_t>(w * h * 4 + mask_row * h));
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      QColor c = img.pixelColor(x, y);
      out += static_cast<char>(c.blue());
      out += static_cast<char>(c.green());
      out += static_cast<char>(c.red());
      out += static_cast<char>(c.alpha());
    }
  }
  for (int y = h - 1; y >= 0; --y) {
    std::string row(static_cast<std::size_t>(mask_row), '\0');
    for (int x = 0; x < w; ++x) {
      if (img.pixelColor(x, y).alpha() == 0) row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    }
    out += row;
  }
  return out;
}

std::string png_bytes(const QImage& img) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!img.save(&buffer, "PNG")) throw std::runtime_error("PNG encoding failed");
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The icon file: directory header, one 16-byte entry per image, the images.
// 256 px is stored as PNG (as Windows Vista and later expect), the rest as
// bitmaps.
std::string icon_file() {
  const int sizes[] = {16, 32, 48, 64, 128, 256};
  std::vector<std::string> images;
  for (int s : sizes) images.push_back(s == 256 ? png_bytes(apple(s)) : bmp_entry(apple(s)));
  std::string out;
  put16(out, 0);
  put16(out, 1);  // icon
  put16(out, static_cast<unsigned>(images.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int s = sizes[i];
    out += static_cast<char>(s == 256 ? 0 : s);  // 0 stands for 256
    out += static_cast<char>(s == 256 ? 0 : s);
    out += '\0';  // no palette
    out += '\0';
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<std::uint32_t>(images[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& img : images) out += img;
  return out;
}

// -------------------------------------------------------------- the banner

constexpr int BANNER_W = 177, BANNER_H = 351;
constexpr int CELL = 3;  // one art pixel is 3 x 3 screen pixels
constexpr int COLS = BANNER_W / CELL, ROWS = BANNER_H / CELL;
// The window shows the left 171 columns: centre the emblem on those.
constexpr double CX = 171.0 / CELL / 2.0 - 0.5;

const QColor EMBLEM(0x00, 0xdf, 0xc8);
const QColor DITHER_DIM(0x00, 0x8c, 0x80);
const QColor DITHER_BRIGHT(0x00, 0xdf, 0xc8);

struct Cells {
  std::vector<int> v = std::vector<int>(COLS * ROWS, 0);  // 0 empty, 1 emblem
  void set(int x, int y) {
    if (x >= 0 && x < COLS && y >= 0 && y < ROWS) v[static_cast<std::size_t>(y * COLS + x)] = 1;
  }
  int at(int x, int y) const { return v[static_cast<std::size_t>(y * COLS + x)]; }
};

void draw_emblem(Cells& c) {
  // The circle: a ring with a dot in its middle.
  const double cy = 24, r = 6.2;
  for (int y = 0; y < ROWS; ++y) {
    for (int x = 0; x < COLS; ++x) {
      double d = std::hypot(x - CX, y - cy);
      if ((d <= r + 0.5 && d >= r - 1.0) || d <= 2.0) c.set(x, y);
    }
  }
  // The wings: four feathers per side, each a slanted bar rising outward,
  // shorter from top to bottom.
  for (int side : {-1, 1}) {
    for (int f = 0; f < 4; ++f) {
      const int length = 17 - 3 * f;
      const double base_y = 21 + 2.6 * f;
      for (int i = 0; i < length; ++i) {
        const double dx = 8 + i;
        const double y0 = base_y - i * (0.55 - 0.08 * f);
        const int x = static_cast<int>(std::lround(CX + side * dx));
        const int thickness = i < length - 2 ? 2 : 1;  // thin tips
        for (int t = 0; t < thickness; ++t) c.set(x, static_cast<int>(std::lround(y0)) + t);
      }
    }
  }
  // The triangle: point down, cut by two gaps into three parts: two bands
  // and the point.
  const int top = 37, height = 22;
  const double half = 13;
  for (int y = top; y < top + height; ++y) {
    if (y == top + 7 || y == top + 14) continue;
    const double t = static_cast<double>(y - top) / (height - 1);
    const double w = half * (1 - t);
    for (int x = 0; x < COLS; ++x) {
      if (std::fabs(x - CX) <= w + 0.3) c.set(x, y);
    }
  }
}

QImage banner() {
  Cells cells;
  draw_emblem(cells);
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const int gradient_top = 68;
  QImage img(BANNER_W, BANNER_H, QImage::Format_ARGB32);
  img.fill(QColor(0, 0, 0));
  for (int cy = 0; cy < ROWS; ++cy) {
    for (int cx = 0; cx < COLS; ++cx) {
      QColor colour(0, 0, 0, 0);
      if (cells.at(cx, cy)) {
        colour = EMBLEM;
      } else if (cy >= gradient_top) {
        const double t = static_cast<double>(cy - gradient_top + 1) / (ROWS - gradient_top);
        const double density = std::pow(t, 1.35);
        if (density * 16 > bayer[cy % 4][cx % 4] + 0.5) {
          colour = QColor::fromRgbF(
              static_cast<float>(DITHER_DIM.redF() + (DITHER_BRIGHT.redF() - DITHER_DIM.redF()) * t),
              static_cast<float>(DITHER_DIM.greenF() + (DITHER_BRIGHT.greenF() - DITHER_DIM.greenF()) * t),
              static_cast<float>(DITHER_DIM.blueF() + (DITHER_BRIGHT.blueF() - DITHER_DIM.blueF()) * t));
        }
      }
      if (colour.alpha() == 0) continue;
      for (int y = 0; y < CELL; ++y) {
        for (int x = 0; x < CELL; ++x) img.setPixelColor(cx * CELL + x, cy * CELL + y, colour);
      }
    }
  }
  return img;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora-make-art <output folder>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);  // the PNG writer needs Qt's image plugins set up
  try {
    for (const char* row : APPLE) {
      if (std::string(row).size() != 16) throw std::runtime_error("apple row is not 16 wide");
    }
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    write_bytes(dir / "velmora.ico", icon_file());
    write_bytes(dir / "preview.png", png_bytes(banner()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora-make-art: %s\n", e.what());
    return 1;
  }
  return 0;
}
