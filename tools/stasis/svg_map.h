// `stasis map`: a picture of a database file as an SVG. The file runs left to right and top to
// bottom over rows of equal byte length; each pixel column takes the colour of the part that
// covers most of its bytes (head, stob records, value records in use and spare, table images,
// blobs, pool structures, bytes no walk reaches), and a legend gives each part's total.
#pragma once

#include <string>

#include "walker.h"

namespace stasis::tool {

std::string renderMap(const FileModel &model, const std::string &title);

}  // namespace stasis::tool
