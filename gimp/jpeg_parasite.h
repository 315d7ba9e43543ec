// The JPEG settings GIMP keeps on an image opened from a JPEG file, the "jpeg-settings"
// parasite: colour space, quality, components with their sampling factors, and the
// quantisation tables where they are not the standard ones scaled for a quality.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "cli/raster.h"

namespace qvgimp {

// The file's facts as qvmorvik reads them from the file itself (without its
// coefficients), or nullopt when the parasite is malformed or not of a grey or YCbCr JPEG.
std::optional<qvcli::JpegFacts> factsFromJpegSettings(const std::uint8_t* data, std::size_t size);

}  // namespace qvgimp
