/*
 * Draws a FileModel as an SVG picture. The file's bytes are spread evenly over 32 rows of pixel
 * columns, each extent adds its bytes to the pixels it covers, and each pixel takes the colour of
 * the part with the most bytes in it. renderMap then writes a title, a size line, each row with
 * its starting offset as runs of same-coloured rectangles, and a two-column legend with each
 * part's total. kParts fixes a part's index for both the bins and the legend, while colourOf and
 * legendOf give its fill and label.
 */
#include "svg_map.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>

namespace stasis::tool {

namespace {

constexpr int kWidth = 1000;
constexpr int kLeft = 90;       // room for the offsets
// Pixels per row are the width less the left margin and 20 on the right: 1000 - 90 - 20 = 890.
constexpr int kColumns = kWidth - kLeft - 20;
constexpr int kRows = 32;
constexpr int kRowHeight = 14;
constexpr int kRowGap = 4;
constexpr int kTop = 56;

// A part's index here is its slot in each pixel's bins and the number stored in colour, and it
// sets the legend's order.
constexpr std::array<Part, 9> kParts = {Part::head,      Part::stobRecord, Part::value,
                                         Part::spareValue, Part::tableImage, Part::blob,
                                         Part::poolIndex,  Part::poolRecord, Part::unreached};

const char *colourOf(Part part) {
    switch (part) {
    case Part::head: return "#37474f";
    case Part::stobRecord: return "#ef8f00";
    case Part::value: return "#43a047";
    case Part::spareValue: return "#c62828";
    case Part::tableImage: return "#1e88e5";
    case Part::blob: return "#8e24aa";
    case Part::poolIndex: return "#00897b";
    case Part::poolRecord: return "#4dd0e1";
    case Part::unreached: return "#d7ccc8";
    }
    return "#000";
}

const char *legendOf(Part part) {
    switch (part) {
    case Part::head: return "file head";
    case Part::stobRecord: return "stob records";
    case Part::value: return "value records in use";
    case Part::spareValue: return "spare value records (reclaimable)";
    case Part::tableImage: return "table images";
    case Part::blob: return "blobs";
    case Part::poolIndex: return "pool super-region and regions";
    case Part::poolRecord: return "pool records and their values";
    case Part::unreached: return "unreached: dead records, padding (reclaimable)";
    }
    return "?";
}

// Replaces the characters that would end or break SVG text or a double-quoted attribute; every
// other character is copied unchanged.
std::string escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Sizes under 1 KiB are exact bytes, larger ones take one decimal of KiB or MiB, e.g. 1536 gives
// "1.5 KiB" and 3145728 gives "3.0 MiB".
std::string sizeText(std::uint64_t n) {
    char text[32];
    if (n >= (1u << 20)) std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(n) / 1048576.0);
    else if (n >= 1024) std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(n) / 1024.0);
    else std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(n));
    return text;
}

}  // namespace

std::string renderMap(const FileModel &m, const std::string &title) {
    const std::size_t pixels = std::size_t{kColumns} * kRows;
    // The whole file is spread over 890 * 32 = 28480 pixels, e.g. a 2848000-byte file gives 100
    // bytes a pixel; an empty file uses 1 so nothing divides by zero.
    const double perPixel = m.fileSize == 0 ? 1.0 : static_cast<double>(m.fileSize) / static_cast<double>(pixels);
    // Bytes of each part in each pixel.
    std::vector<std::array<double, kParts.size()>> bins(pixels);
    for (const Extent &e : m.extents) {
        // The extent's part, as its index in kParts.
        const auto part = static_cast<std::size_t>(std::find(kParts.begin(), kParts.end(), e.part) - kParts.begin());
        const double from = static_cast<double>(e.pos) / perPixel;
        const double to = static_cast<double>(e.pos + e.length) / perPixel;
        // Walks each pixel the extent touches, starting with the one holding its first byte, and
        // adds only the overlap, e.g. at 100 bytes a pixel an extent at 150 of length 100 adds 50
        // to pixel 1 and 50 to pixel 2; pixels past the last are dropped.
        for (auto p = static_cast<std::size_t>(from); p < pixels && static_cast<double>(p) < to; ++p) {
            const double lo = std::max(from, static_cast<double>(p));
            const double hi = std::min(to, static_cast<double>(p + 1));
            bins[p][part] += (hi - lo) * perPixel;
        }
    }
    // Each pixel shows its largest part; a record smaller than a pixel still shows when it is the
    // only thing there, and structure wins over unreached bytes of the same amount.
    std::vector<int> colour(pixels, -1);
    for (std::size_t p = 0; p < pixels; ++p) {
        double best = 0;
        for (std::size_t k = 0; k < kParts.size(); ++k) {
            // Unreached bytes count half, so 40 bytes of value beside 60 unreached show as value
            // (40 > 30). Because the comparison is strict, a tie goes to the earlier part in
            // kParts, and an empty pixel keeps -1.
            const double weight = kParts[k] == Part::unreached ? bins[p][k] * 0.5 : bins[p][k];
            if (weight > best) {
                best = weight;
                colour[p] = static_cast<int>(k);
            }
        }
    }
    // Height covers the heading, 32 rows of 18 pixels, 30 below them and a 22-pixel legend row for
    // each pair of parts: 56 + 576 + 30 + 110 = 772.
    const int height = kTop + kRows * (kRowHeight + kRowGap) + 30 + 22 * static_cast<int>((kParts.size() + 1) / 2);
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << kWidth << " " << height << "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n";
    svg << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg << "<text x=\"" << kLeft << "\" y=\"24\" font-size=\"17\" font-weight=\"bold\">" << escape(title)
        << "</text>\n";
    char line[200];
    // perPixel * kColumns is the span of bytes one row covers, printed as the row size.
    std::snprintf(line, sizeof line, "%s in %d rows of %s; live %s, reclaimable %s%s",
                  sizeText(m.fileSize).c_str(), kRows, sizeText(static_cast<std::uint64_t>(perPixel * kColumns)).c_str(),
                  sizeText(m.liveBytes()).c_str(), sizeText(m.fileSize - m.liveBytes()).c_str(),
                  m.problems.empty() ? "" : "; DAMAGED (see stasis check)");
    svg << "<text x=\"" << kLeft << "\" y=\"44\" font-size=\"12\" fill=\"#444\">" << escape(line) << "</text>\n";
    for (int row = 0; row < kRows; ++row) {
        const int y = kTop + row * (kRowHeight + kRowGap);
        // Each row's label is the file offset of its first pixel in hex with the 0x prefix, which
        // printf leaves off for row 0.
        std::snprintf(line, sizeof line, "%#llx",
                      static_cast<unsigned long long>(perPixel * kColumns * row));
        svg << "<text x=\"" << kLeft - 6 << "\" y=\"" << y + 11 << "\" font-size=\"10\" text-anchor=\"end\" "
            << "fill=\"#666\" font-family=\"DejaVu Sans Mono, monospace\">" << line << "</text>\n";
        // Run-length drawing: start marks the first pixel of the current run, and a rectangle is
        // written when the colour changes or at col == kColumns, which closes the last run; blank
        // runs write nothing.
        int start = 0;
        for (int col = 1; col <= kColumns; ++col) {
            const std::size_t p = static_cast<std::size_t>(row) * kColumns;
            if (col < kColumns && colour[p + col] == colour[p + start]) continue;
            if (colour[p + start] >= 0)
                svg << "<rect x=\"" << kLeft + start << "\" y=\"" << y << "\" width=\"" << col - start
                    << "\" height=\"" << kRowHeight << "\" fill=\"" << colourOf(kParts[colour[p + start]]) << "\"/>\n";
            start = col;
        }
    }
    const int legendTop = kTop + kRows * (kRowHeight + kRowGap) + 16;
    for (std::size_t k = 0; k < kParts.size(); ++k) {
        // The legend has two columns 440 pixels apart, filled left then right, with each pair on a
        // row 22 pixels lower.
        const int x = kLeft + static_cast<int>(k % 2) * 440;
        const int y = legendTop + static_cast<int>(k / 2) * 22;
        svg << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"16\" height=\"14\" fill=\"" << colourOf(kParts[k])
            << "\"/>\n";
        svg << "<text x=\"" << x + 22 << "\" y=\"" << y + 12 << "\" font-size=\"12\">" << escape(legendOf(kParts[k]))
            << ": " << sizeText(m.bytesOf(kParts[k])) << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace stasis::tool
