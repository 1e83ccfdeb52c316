#pragma once
// A QR code for a terminal: the teacher points a tablet's camera at it instead of typing the
// console's address and key.

#include <string>
#include <string_view>

namespace vel::relay {

// `text` as a QR code in UTF-8 half blocks, two rows of modules per line, with a quiet zone of 4
// modules: dark modules are blanks on a ground of light blocks, so it scans on a dark terminal
// (and on a light one, where the terminal's own colours are the other way round, most cameras
// read it inverted too). Empty when this build has no QR encoder or the text does not fit.
std::string QrText(std::string_view text);

}  // namespace vel::relay
